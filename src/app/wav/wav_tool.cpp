// quavel-wav's command line (see wav_tool.h): picks the command, prints the usage
// asked for, and turns what escapes a command into one line on standard error.
#include "wav/wav_tool.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "wav/channel.h"
#include "wav/tool_options.h"
#include "wav/wav_scan.h"

namespace qx {

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};
constexpr Command kCommands[] = {
    {"decode", runDecode}, {"encode", runEncode}, {"scan", runScan}, {"channel", runChannel}};

const Command* commandNamed(const char* name) {
  for (const Command& c : kCommands)
    if (std::strcmp(name, c.name) == 0) return &c;
  return nullptr;
}

int unknownCommand(const char* name) {
  std::fprintf(stderr, "quavel-wav: unknown command '%s'\n", name);
  return usageError();
}

}  // namespace

int runTool(int argc, char** argv) {
  if (argc < 2) return usageError();
  // "--help", "-h" and "help": the whole usage, or with a command's name, its own.
  if (asksForHelp(argv[1]) || std::strcmp(argv[1], "help") == 0) {
    if (argc == 2) return printUsage(nullptr);
    if (argc > 3) {
      std::fprintf(stderr, "quavel-wav %s: give at most one command\n", argv[1]);
      return usageError();
    }
    if (commandNamed(argv[2]) == nullptr) return unknownCommand(argv[2]);
    return printUsage(argv[2]);
  }
  const Command* command = commandNamed(argv[1]);
  if (command == nullptr) return unknownCommand(argv[1]);
  try {
    return command->run(argc - 2, argv + 2);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "quavel-wav %s: out of memory: this machine (or the process's memory limit) "
                 "cannot give the run the memory it needs\n",
                 argv[1]);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quavel-wav %s: %s\n", argv[1], e.what());
    return 1;
  }
}

}  // namespace qx
