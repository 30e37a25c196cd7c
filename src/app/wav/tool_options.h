// What the file tool's commands share on their command lines: the error lines
// they print and the option values both accept.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

// Sets the process up for a command's run, before it opens anything: descriptors
// 0 to 2 are open (to /dev/null where the caller closed one), so no file the run
// opens can be taken for standard output; a reader that goes away makes a write
// fail (EPIPE) instead of ending the program, so the command can clean up and say
// so; and SIGINT, SIGTERM and SIGHUP remove the temporary files before the end.
void prepareCommand();

// Prints "TOOL: MESSAGE" on standard error; returns the failure status 1.
int failLine(const char* tool, const std::string& message);
// Prints "TOOL: MESSAGE (see TOOL --help)" on standard error; returns 2.
int badOptionLine(const char* tool, const std::string& message);

// True for the words that ask for a command's usage: "--help" and "-h".
bool asksForHelp(const char* word);
// The usage asked for, on standard output: of one command ("decode", "encode",
// "scan" or "channel"), or of the whole tool for nullptr. Returns 0, or 1 after a
// line on standard error when standard output cannot take it.
int printUsage(const char* command);
// The whole tool's usage on standard error, after a command line that names no
// command it has: returns 2.
int usageError();

// A whole number in `text`, digits only, at most `limit`.
bool parseWhole(const char* text, std::uint64_t limit, std::uint64_t& out);
// "--speed": "1" or "2".
bool parseSpeed(const char* text, int& speed);
// "--centre": whole hertz. The receiver hears 0..2000 Hz after decimation, so the
// band of +-44 Hz around the centre must fit: 44 to 1956.
bool parseCentre(const char* text, std::uint32_t& hz);
// True when `text` is digits with at most one decimal point ("12", "7.5", ".5").
bool isPlainDecimal(const char* text);
// "--squelch LEVEL": decibels from 0 to 60, a whole number or with a decimal fraction.
bool parseSquelchLevel(const char* text, float& db);

// "--receiver": "classic" or "deep"; deep is set true for the deep receiver.
bool parseReceiver(const char* text, bool& deep);

constexpr const char* kReceiverHelp = "--receiver takes classic or deep";
constexpr const char* kSpeedHelp = "--speed takes 1 or 2";
constexpr const char* kCentreHelp = "--centre takes a whole number of hertz from 44 to 1956";
constexpr const char* kSquelchHelp = "--squelch takes a level in dB from 0 to 60";

}  // namespace qx
