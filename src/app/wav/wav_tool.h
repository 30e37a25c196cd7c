// The file tool's two commands, each given the arguments after its name.
// They print one clear line on standard error and return non-zero on any failure.
#pragma once

namespace qx {

int runDecode(int argc, char** argv);
int runEncode(int argc, char** argv);

}  // namespace qx
