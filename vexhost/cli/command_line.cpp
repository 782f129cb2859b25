#include "cli/command_line.h"

#include <algorithm>
#include <memory>

namespace vexhost {

namespace {

// Breaks each line of `text` at blanks to at most `width` columns (a word
// longer than that stands alone). The lines a line breaks into after the
// first start `hang` columns in: a line that starts with blanks is an item
// of a list ("  2    a usage error"), continued under its text.
std::string Wrap(const std::string& text, size_t width, size_t hang) {
    std::string result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t indent = line.find_first_not_of(' ');
        const size_t next = indent != 0 && indent != std::string::npos ? indent + 5 : hang;
        std::string out;
        size_t column = 0, pos = 0;
        while (pos < line.size()) {
            // The blanks before a word, then the word.
            const size_t word = line.find_first_not_of(' ', pos);
            if (word == std::string::npos) break;
            size_t wordEnd = line.find(' ', word);
            if (wordEnd == std::string::npos) wordEnd = line.size();
            const size_t blanks = word - pos, length = wordEnd - word;
            if (column > next && column + blanks + length > width) {
                out += "\n" + std::string(next, ' ');
                column = next;
            } else {
                out.append(blanks, ' ');
                column += blanks;
            }
            out.append(line, word, length);
            column += length;
            pos = wordEnd;
        }
        result += out;
        if (end == text.size()) break;
        result += '\n';
        start = end + 1;
    }
    return result;
}

// Help lines fit in this many columns.
constexpr size_t kHelpWidth = 80;
constexpr size_t kNameColumn = 28;

// The help: the command's own usage lines instead of CLI11's generated one,
// "Arguments" for the positional ones, and every text wrapped to the width.
class Formatter : public CLI::Formatter {
public:
    explicit Formatter(std::string usage) : m_usage(std::move(usage)) {
        label("Positionals", "Arguments");
        column_width(kNameColumn);
    }
    std::string make_usage(const CLI::App*, std::string) const override { return m_usage; }
    std::string make_description(const CLI::App* app) const override {
        const std::string text = app->get_description();
        return text.empty() ? text : Wrap(text, kHelpWidth, 0) + "\n\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string text = app->get_footer();
        return text.empty() ? text : Wrap(text, kHelpWidth, 0) + "\n";
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        // format_help indents the lines after the first to the column.
        return Wrap(option->get_description(), kHelpWidth - kNameColumn, 0);
    }

private:
    std::string m_usage;
};

std::string UsageText(const std::string& synopsis) {
    // "usage: " before the first line, as many blanks before the others.
    std::string text = "usage: ";
    for (char c : synopsis) {
        text += c;
        if (c == '\n') text += "       ";
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text + "\n";
}

// CLI11's message for an option given last without its value,
// "--seed: 1 required N missing", in vexhost's words.
std::string Reworded(const std::string& message) {
    const std::string required = ": 1 required ", missing = " missing";
    const size_t colon = message.find(required);
    if (message.rfind("-", 0) == 0 && colon != std::string::npos &&
        message.size() >= colon + required.size() + missing.size() &&
        message.compare(message.size() - missing.size(), missing.size(), missing) == 0) {
        const std::string type = message.substr(
            colon + required.size(), message.size() - missing.size() - colon - required.size());
        return message.substr(0, colon) + " needs a value (" + type + ")";
    }
    return message;
}

// Whether an argument is written as an option: "--name", "-n" or "--" (a
// negative number such as -5 is a value).
bool LooksLikeOption(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9') && arg[1] != '.';
}

}  // namespace

bool ParseWholeNumber(const std::string& text, uint64_t min, uint64_t max, bool hex,
                      uint64_t* value) {
    const bool isHex =
        hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t start = isHex ? 2 : 0;
    const uint64_t base = isHex ? 16 : 10;
    if (start >= text.size()) return false;
    uint64_t v = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        uint64_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint64_t>(c - '0');
        else if (isHex && c >= 'a' && c <= 'f')
            digit = static_cast<uint64_t>(c - 'a' + 10);
        else if (isHex && c >= 'A' && c <= 'F')
            digit = static_cast<uint64_t>(c - 'A' + 10);
        else
            return false;
        // v * base + digit stays within 64 bits.
        if (v > (UINT64_MAX - digit) / base) return false;
        v = v * base + digit;
    }
    if (v < min || v > max) return false;
    *value = v;
    return true;
}

CommandLine::CommandLine(const std::string& command, const std::string& about,
                         const std::string& synopsis)
    : m_command(command),
      m_prefix(command.empty() ? "vexhost: " : "vexhost " + command + ": "),
      m_usage(UsageText(synopsis)),
      m_app(about, command.empty() ? "vexhost" : "vexhost " + command) {
    m_app.formatter(std::make_shared<Formatter>(m_usage));
    m_app.set_help_flag("-h,--help", "show this help and exit");
    // What CLI11 does not take is reported by Stray(), in vexhost's words.
    m_app.allow_extras();
    // Options are --name on every build: a Windows build reads /name as a
    // path (a pack under Wine is often /home/...), never as an option.
    m_app.allow_windows_style_options(false);
}

CLI::Option* CommandLine::Flag(const std::string& name, bool* value, const std::string& help) {
    return m_app.add_flag(name, *value, help);
}

CLI::Option* CommandLine::Text(const std::string& name, std::string* value,
                               const std::string& typeName, const std::string& help) {
    return m_app.add_option(name, *value, help)
        ->type_name(typeName)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* CommandLine::Texts(const std::string& name, std::vector<std::string>* values,
                                const std::string& typeName, const std::string& help) {
    // One value each time: what follows is a positional argument again.
    return m_app.add_option(name, *values, help)
        ->type_name(typeName)
        ->allow_extra_args(false)
        ->option_text(typeName + " ...");
}

CLI::Option* CommandLine::Number(const std::string& name, uint64_t* value, uint64_t min,
                                 uint64_t max, bool hex, const std::string& what,
                                 const std::string& typeName, const std::string& help) {
    std::string range = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    if (hex) range += " (or 0x and hex digits)";
    // Every value given is checked, also those a later one replaces.
    const auto check = [=](std::string& text) {
        uint64_t v = 0;
        return ParseWholeNumber(text, min, max, hex, &v)
                   ? std::string()
                   : "bad " + what + " '" + text + "': " + range;
    };
    return m_app
        .add_option_function<std::string>(
            name, [=](const std::string& text) { ParseWholeNumber(text, min, max, hex, value); },
            help)
        ->type_name(typeName)
        ->check(CLI::Validator(check, ""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* CommandLine::Number(const std::string& name, int32_t* value, int32_t min, int32_t max,
                                 const std::string& what, const std::string& typeName,
                                 const std::string& help) {
    // The range is never below zero, so the text has no sign either way.
    const uint64_t low = static_cast<uint64_t>(std::max<int32_t>(min, 0));
    const uint64_t high = static_cast<uint64_t>(std::max<int32_t>(max, 0));
    // Every value given is checked, also those a later one replaces.
    const auto check = [=](std::string& text) {
        uint64_t v = 0;
        return ParseWholeNumber(text, low, high, false, &v)
                   ? std::string()
                   : "bad " + what + " '" + text + "': a whole number from " + std::to_string(low) +
                         " to " + std::to_string(high);
    };
    return m_app
        .add_option_function<std::string>(
            name,
            [=](const std::string& text) {
                uint64_t v = 0;
                if (ParseWholeNumber(text, low, high, false, &v)) *value = static_cast<int32_t>(v);
            },
            help)
        ->type_name(typeName)
        ->check(CLI::Validator(check, ""))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* CommandLine::Argument(const std::string& name, std::string* value,
                                   const std::string& help) {
    return m_app.add_option(name, *value, help)->required()->option_text(" ");
}

CLI::Option* CommandLine::Arguments(const std::string& name, std::vector<std::string>* values,
                                    bool required, const std::string& help) {
    return m_app.add_option(name, *values, help)->required(required)->option_text(" ");
}

std::string CommandLine::Stray(bool optionsOnly) const {
    // An unknown option first: it is the likeliest cause of whatever else
    // went wrong (it may have left a value to be taken as an argument).
    const std::vector<std::string> rest = m_app.remaining();
    const auto end = std::find(rest.begin(), rest.end(), "--");
    for (auto it = rest.begin(); it != end; ++it)
        if (it->size() > 1 && (*it)[0] == '-') return "unknown option " + *it;
    if (optionsOnly) return "";
    for (const std::string& arg : rest) {
        if (arg == "--") continue;
        if (m_command.empty() && arg == m_first) return "unknown command '" + arg + "'";
        return "unexpected argument '" + arg + "'";
    }
    return "";
}

std::string CommandLine::MissingValue(const std::vector<std::string>& args) const {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (!LooksLikeOption(arg)) continue;
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        // "-h=1": a short flag given a value the same way.
        const size_t shortEquals =
            equals == std::string::npos && arg.size() > 2 && arg[2] == '=' ? 2 : std::string::npos;
        if (shortEquals != std::string::npos) {
            const CLI::Option* flag = m_app.get_option_no_throw(arg.substr(0, 2));
            if (flag != nullptr && flag->get_expected_max() == 0)
                return arg.substr(0, 2) + " takes no value";
        }
        const CLI::Option* option = m_app.get_option_no_throw(name);
        if (option == nullptr || !option->nonpositional()) continue;  // Stray() tells
        if (option->get_expected_max() == 0) {
            // A flag: "--help=1" or "--trace=yes" is no way to give one.
            if (equals != std::string::npos) return name + " takes no value";
            continue;
        }
        // --name= names nothing (and CLI11 would take the next word for it).
        if (equals != std::string::npos && equals + 1 == arg.size())
            return name + ": the value is empty; give " + option->get_type_name();
        if (equals != std::string::npos) continue;  // --name=VALUE: any value
        const bool optional = option->get_expected_min() == 0;
        if (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) {
            ++i;
            continue;
        }
        if (!optional) return name + " needs a value (" + option->get_type_name() + ")";
    }
    return "";
}

int CommandLine::Parse(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty()) m_first = args[0];
    // An option whose value is missing, or a flag given a value, before
    // CLI11 takes the next option for that value or the value for a flag.
    std::string problem = MissingValue(args);
    if (!problem.empty()) {
        // --help wins here too, unless it is the flag given a value.
        const auto end = std::find(args.begin(), args.end(), "--");
        if (problem.rfind("--help ", 0) != 0 && problem.rfind("-h ", 0) != 0 &&
            (std::find(args.begin(), end, "--help") != end ||
             std::find(args.begin(), end, "-h") != end)) {
            out << m_app.help();
            return 0;
        }
        Error(err, problem);
        err << "(`" << m_app.get_name() << " --help` shows the usage)\n";
        return kUsageExit;
    }
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        m_app.parse(reversed);
        problem = Stray(false);
    } catch (const CLI::CallForHelp&) {
        out << m_app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        // --help wins over whatever else is wrong (CLI11 checks values first).
        if (m_app.get_help_ptr()->count() > 0) {
            out << m_app.help();
            return 0;
        }
        problem = Stray(true);
        if (problem.empty()) problem = Reworded(e.what());
    }
    if (problem.empty()) return kGoOn;
    Error(err, problem);
    err << "(`" << m_app.get_name() << " --help` shows the usage)\n";
    return kUsageExit;
}

void CommandLine::Usage(std::ostream& err) const {
    err << m_usage << "(`" << m_app.get_name() << " --help` tells more)\n";
}

void CommandLine::Error(std::ostream& err, const std::string& message) const {
    err << m_prefix << message << "\n";
}

}  // namespace vexhost
