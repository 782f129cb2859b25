// What the validator's check families share: how a check reports, and the
// module as the validator sees it (validate.cpp, validate_tables.cpp,
// validate_audio.cpp, validate_gui.cpp; no other file includes it).
#pragma once

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/instance.h"
#include "validate/validate.h"

namespace vexhost::validation {

constexpr size_t kMaxDetails = 5;

// ---- small tools ------------------------------------------------------------------

inline uint64_t Mix(uint64_t a, uint64_t b) {
    return Rng::Mix(a, b);
}

// printf into a string of at most 511 characters.
#if defined(__GNUC__) && !defined(_WIN32)
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
std::string Fmt(const char* format, ...);
#endif

// A list of problems with a count beyond the ones kept.
struct Problems {
    std::vector<std::string> kept;
    int64_t count = 0;
    void Add(std::string problem) {
        if (kept.size() < kMaxDetails) kept.push_back(std::move(problem));
        ++count;
    }
    void Merge(const Problems& other) {
        for (const std::string& p : other.kept)
            if (kept.size() < kMaxDetails) kept.push_back(p);
        count += other.count;
    }
    bool empty() const { return count == 0; }
};

enum class Status { Pass, Warn, Fail, Skip };

class Reporter {
public:
    explicit Reporter(std::ostream& out) : m_out(out) {}
    void Line(Status status, const std::string& who, const std::string& check,
              const std::string& figure, const Problems& problems = {}) {
        static const char* const names[] = {"PASS", "WARN", "FAIL", "SKIP"};
        m_out << names[static_cast<int>(status)] << "  " << who << "  " << check << ": " << figure
              << "\n";
        for (const std::string& p : problems.kept) m_out << "        " << p << "\n";
        if (problems.count > static_cast<int64_t>(problems.kept.size()))
            m_out << "        ... and " << (problems.count - problems.kept.size()) << " more\n";
        m_out.flush();
        ++m_counts[static_cast<int>(status)];
    }
    // PASS when there are no problems, else FAIL with them. A FAIL line says
    // what failed (`failed`), never the PASS wording above findings that
    // contradict it; where `failed` is empty the figure is a plain count
    // that holds either way.
    void Verdict(const std::string& who, const std::string& check, const std::string& figure,
                 const Problems& problems, const std::string& failed = {}) {
        if (problems.empty())
            Line(Status::Pass, who, check, figure);
        else
            Line(Status::Fail, who, check, failed.empty() ? figure : failed, problems);
    }
    int Count(Status status) const { return m_counts[static_cast<int>(status)]; }

private:
    std::ostream& m_out;
    int m_counts[4] = {0, 0, 0, 0};
};

// A host callback that answers every request with 0: for objects that are
// only made and destroyed.
int32_t VX_CALL QuietHost(VxHandle*, int32_t, int32_t, int32_t, int32_t, void*);
void CloseHandle(VxHandle* handle);

// An enum pin's choice values, in order. False with a reason when the list
// does not parse.
bool ParseChoices(const std::string& list, std::vector<int32_t>* values, std::string* why);

// ---- the module as the validator sees it ------------------------------------------

struct Model {
    int32_t index = 0;
    std::string name;
    std::string who;
    std::vector<hostkit::PinInfo> pins;
    std::vector<int32_t> audioIn, audioOut, controlIn, controlOut, guiPins;
    // Sample-stream inputs whose stream state the module reads: they carry
    // the test signals and their states change.
    std::vector<int32_t> signalIn;
    // The other sample-stream inputs, held at their sane setting.
    std::vector<std::pair<int32_t, float>> settings;
    // Control-rate float inputs that carry the test signal as value changes,
    // for a module that has no sample-stream signal (a control-rate stage).
    std::vector<int32_t> valueIn;
};

// A setting's value: the one the command line gives for this module and
// pin, else the pin's default.
float SettingValue(const Model& m, const hostkit::PinInfo& pin, const ValidateOptions& options);

// ---- the checks, in the order they run; each reports its lines ---------------

void CheckRegistry(const hostkit::Pack& pack, Reporter& report);
// False when the module is not built.
bool CheckMake(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
               Reporter& report);
// Reads the pin table into the model; false when it has problems.
bool CheckPins(const hostkit::Pack& pack, Model& m, Reporter& report);
// The inputs among `audioIn` whose stream state the module reads when they
// stop and start: its signal inputs.
std::set<int32_t> StateReadInputs(const hostkit::Pack& pack, int32_t module,
                                  const std::vector<int32_t>& audioIn);
// Sorts the model's sample-stream inputs into signals and settings.
void FindSignals(const hostkit::Pack& pack, Model& m, const ValidateOptions& options);
void CheckAudio(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
                Reporter& report);
void CheckDenormals(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
                    Reporter& report);
void CheckGui(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
              Reporter& report);

}  // namespace vexhost::validation
