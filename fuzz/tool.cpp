// vx_fuzz_tool: the fuzz targets' companion.
//   seeds PACK DIR [SCENARIO...]   writes a seed corpus: a typical session per
//                                  module, and every replayable scenario line
//   scenario PACK INPUT            prints a fuzz input as a scenario file, the
//                                  way a finding becomes a regression scenario
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open already leaves the stream in its fail state and the write does not clear that,
    // so no separate test is needed after the constructor.
    return static_cast<bool>(out);
}

int Usage() {
    std::cerr << "usage:\n  vx_fuzz_tool seeds PACK DIR [SCENARIO...]\n"
                 "  vx_fuzz_tool scenario PACK INPUT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Both commands read args[2], so three arguments are the least either can run with. The
    // command's own name is looked at only after the pack has loaded.
    if (args.size() < 3) return Usage();
    hostkit::Pack pack;
    std::string error;
    if (!pack.Load(args[1], &error)) {
        std::cerr << "vx_fuzz_tool: " << error << "\n";
        return 1;
    }
    if (args[0] == "seeds") {
        int written = 0;
        const int32_t modules = static_cast<int32_t>(pack.List().size());
        for (int32_t m = 0; m < modules; ++m) {
            std::vector<uint8_t> seed = vxfuzz::TypicalSession(pack, m);
            // A session of one byte or none is skipped, and the file keeps the module's index as
            // its number, so the numbers can have gaps.
            if (seed.size() > 1 && Write(args[2] + "/typical_" + std::to_string(m), seed))
                ++written;
        }
        for (size_t k = 3; k < args.size(); ++k) {
            std::ifstream in(args[k], std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            std::vector<std::vector<uint8_t>> inputs;
            // A failure here is only reported: whatever inputs holds by then is still written, and
            // the next scenario follows.
            if (!vxfuzz::EncodeScenario(pack, text, &inputs, &error))
                std::cerr << "vx_fuzz_tool: " << args[k] << ": " << error << "\n";
            // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the
            // whole name. "a/b.txt" gives "b.txt", and its first input becomes "b.txt.0".
            const std::string base = args[k].substr(args[k].find_last_of('/') + 1);
            for (size_t n = 0; n < inputs.size(); ++n)
                if (Write(args[2] + "/" + base + "." + std::to_string(n), inputs[n])) ++written;
        }
        std::cout << written << " seeds written to " << args[2] << "\n";
        return 0;
    }
    if (args[0] == "scenario") {
        std::ifstream in(args[2], std::ios::binary);
        // Without this test an unreadable file would run as an empty input and still print a
        // scenario.
        if (!in) {
            std::cerr << "vx_fuzz_tool: cannot read " << args[2] << "\n";
            return 1;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        const vxfuzz::Outcome outcome = vxfuzz::Run(pack, bytes.data(), bytes.size());
        vxfuzz::WriteScenario(pack, outcome, std::cout);
        return 0;
    }
    return Usage();
}
