// cli/: vexhost's command lines; includes nothing of vexhost (README.md).
//
// vexhost's command lines, one per command, all parsed with CLI11 the same
// way: each command has its --help, a usage error reads
// "vexhost COMMAND: MESSAGE" and ends with exit code 2, and a number is a
// whole number in its range or an error that names the option.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vexhost {

// The exit code of a malformed command line, for every command.
constexpr int kUsageExit = 2;

class CommandLine {
public:
    // What Parse answers when the command goes on.
    static constexpr int kGoOn = -1;

    // `command` is the word after "vexhost" ("" for vexhost itself); `about`
    // opens its help, `synopsis` follows "usage: " there (lines after the
    // first indented to match).
    CommandLine(const std::string& command, const std::string& about, const std::string& synopsis);

    CLI::App& App() { return m_app; }

    // A flag that sets `*value`.
    CLI::Option* Flag(const std::string& name, bool* value, const std::string& help);
    // An option with one value; given more than once, the last one counts.
    CLI::Option* Text(const std::string& name, std::string* value, const std::string& typeName,
                      const std::string& help);
    // An option given any number of times, one value each, kept in order.
    CLI::Option* Texts(const std::string& name, std::vector<std::string>* values,
                       const std::string& typeName, const std::string& help);
    // A whole number of plain decimal digits (and with `hex` also 0x and hex
    // digits), from `min` to `max`: anything else (a sign, blanks, a
    // fraction, a number past the range) is a usage error that names the
    // option and `what` the number is.
    CLI::Option* Number(const std::string& name, int32_t* value, int32_t min, int32_t max,
                        const std::string& what, const std::string& typeName,
                        const std::string& help);
    CLI::Option* Number(const std::string& name, uint64_t* value, uint64_t min, uint64_t max,
                        bool hex, const std::string& what, const std::string& typeName,
                        const std::string& help);
    // Positional arguments, in the order added: one required, or a list
    // (required: at least one).
    CLI::Option* Argument(const std::string& name, std::string* value, const std::string& help);
    CLI::Option* Arguments(const std::string& name, std::vector<std::string>* values, bool required,
                           const std::string& help);
    // Text after the options in the help.
    void Footer(const std::string& text) { m_app.footer(text); }

    // Parses the arguments after the command word. Answers kGoOn when the
    // command goes on; else its exit code: 0 after --help (written to
    // `out`), kUsageExit after a usage error (written to `err`).
    int Parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    // "vexhost COMMAND: MESSAGE" on `err`.
    void Error(std::ostream& err, const std::string& message) const;
    // The usage lines and where the help is, as after a usage error.
    void Usage(std::ostream& err) const;

    // The prefix of every message: "vexhost COMMAND: ", or "vexhost: ".
    const std::string& Prefix() const { return m_prefix; }

private:
    // An option written without its value (last, or before another option:
    // `--plot --in` gives --plot none), or a flag written with one
    // (`--help=1`), as a message; "" when there is none.
    std::string MissingValue(const std::vector<std::string>& args) const;
    // What CLI11 left over, as a message ("" when nothing): an unknown
    // option, else (unless `optionsOnly`) an argument too many.
    std::string Stray(bool optionsOnly) const;

    std::string m_command;
    std::string m_prefix;
    std::string m_usage;
    std::string m_first;  // the first argument: for vexhost itself, the command word
    CLI::App m_app;
};

// A whole number of plain decimal digits (with `hex`, also 0x and one or
// more hex digits) from `min` to `max`, into *value.
bool ParseWholeNumber(const std::string& text, uint64_t min, uint64_t max, bool hex,
                      uint64_t* value);

}  // namespace vexhost
