// The file tool's commands, each given the arguments after its name, and the
// tool's whole command line. They print one clear line on standard error and
// return non-zero on any failure.
#pragma once

namespace qx {

int runDecode(int argc, char** argv);
int runEncode(int argc, char** argv);
// `quavel-wav COMMAND ...` as main() receives it: the command chosen by its name,
// and what no command foresaw (memory running out) told in one line too.
int runTool(int argc, char** argv);

}  // namespace qx
