#include "render/sound/outputs.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "hostkit/utf8_path.h"

namespace fs = std::filesystem;

namespace vexhost {

namespace {

// Whether two names are one file: the same device and inode (on Windows, the
// volume and file index) where both exist, else the same absolute path with
// the existing part of it resolved.
bool SameFile(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
#else
    struct stat sa, sb;
    const bool hasA = stat(a.c_str(), &sa) == 0;
    const bool hasB = stat(b.c_str(), &sb) == 0;
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA || hasB) return false;
#endif
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return ca == cb;
}

const char* TypeName(fs::file_type type) {
    switch (type) {
        case fs::file_type::symlink: return "a symbolic link";
        case fs::file_type::block: return "a block device";
        case fs::file_type::character: return "a character device";
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        default: return "not a file render can replace";
    }
}

// Output paths: every name the render writes (each output and the plot)
// is checked against every file it reads (the inputs, the pack, the notes
// file) and every other such name, by file identity where both exist,
// else by the absolute path. The temporary files they are written under
// are new names of the render's own, made later.
fs::path TargetPath(const std::string& path) {
    std::error_code ec;
    const fs::path given = hostkit::PathFromUtf8(path);
    fs::path t = fs::weakly_canonical(fs::absolute(given, ec), ec);
    return ec ? fs::absolute(given, ec) : t;
}

}  // namespace

bool SoundOutputs::Plan(const std::vector<std::string>& files, const std::string& bits,
                        std::vector<SinkChannel>* channels, RenderError* error) {
    std::string ignored;
    for (const std::string& file : files) {
        size_t s = 0;
        if (file == kStdName) {
            while (s < m_sinks.size() && !m_sinks[s]->stdOut()) ++s;
        } else {
            const fs::path t = TargetPath(file);
            while (s < m_sinks.size() && (m_sinks[s]->stdOut() || !SameFile(m_sinks[s]->target, t)))
                ++s;
        }
        if (s == m_sinks.size()) {
            auto sink = std::make_unique<Sink>();
            sink->path = file;
            FormatForName(file, bits, &sink->format, &ignored);
            if (!sink->stdOut()) sink->target = TargetPath(file);
            m_sinks.push_back(std::move(sink));
        } else if (!m_sinks[s]->stdOut() && m_sinks[s]->path != file) {
            // One file under two names: one format, the first name's.
            OutputFormat other;
            FormatForName(file, bits, &other, &ignored);
            if (other.Name() != m_sinks[s]->format.Name())
                return error->Set(kRenderPathClash, "'" + file + "' and '" + m_sinks[s]->path +
                                                        "' are one file, but name two formats");
        }
        channels->push_back({s, m_sinks[s]->channels++});
    }
    return true;
}

bool SoundOutputs::ToStdout() const {
    return std::any_of(m_sinks.begin(), m_sinks.end(), [](const auto& s) { return s->stdOut(); });
}

// The files the render writes: every output file, and the plot.
std::vector<SoundOutputs::Written> SoundOutputs::WrittenFiles() const {
    std::vector<Written> written;
    for (const auto& sink : m_sinks)
        if (!sink->stdOut())
            written.push_back({sink->target, sink->path, "output '" + sink->path + "'", false});
    if (!m_plot.empty()) {
        written.push_back({TargetPath(m_plot), m_plot, "the plot '" + m_plot + "'", true});
    }
    return written;
}

// No file written is one the render reads, nor anything but a regular
// file, and the plot is no output.
bool SoundOutputs::CheckPaths(const SoundInputs& inputs, const std::string& packPath,
                              const std::string& notesPath, RenderError* error) {
    if (!m_plot.empty()) m_plotTarget = TargetPath(m_plot);
    const std::vector<Written> written = WrittenFiles();
    struct Read {
        fs::path path;
        std::string what;
    };
    std::vector<Read> read;
    for (const Source& src : inputs.Sources())
        if (!src.stdIn()) read.push_back({src.canonical, "the input file '" + src.path + "'"});
    read.push_back({TargetPath(packPath), "the pack '" + packPath + "'"});
    if (!notesPath.empty())
        read.push_back({TargetPath(notesPath), "the notes file '" + notesPath + "'"});
    for (const Written& w : written) {
        for (const Read& r : read)
            if (SameFile(w.path, r.path))
                return error->Set(kRenderPathClash,
                                  w.what + " is " + r.what + "; it would be overwritten");
        // Only regular files are replaced: a device or a FIFO would be
        // replaced by one, a directory cannot be.
        std::error_code ec;
        const fs::file_status status = fs::status(w.path, ec);
        if (status.type() == fs::file_type::not_found || fs::is_regular_file(status)) continue;
        if (fs::is_directory(status))
            return error->Set(kRenderWriteError, w.what + " is a directory");
        return error->Set(kRenderWriteError, w.what + " exists and is not a regular file (" +
                                                 TypeName(status.type()) +
                                                 "); render writes regular files only");
    }
    for (size_t a = 0; a < written.size(); ++a)
        for (size_t b = a + 1; b < written.size(); ++b)
            if (written[b].plot && SameFile(written[a].path, written[b].path))
                return error->Set(kRenderPathClash,
                                  "the plot '" + m_plot + "' is also the " + written[a].what);
    return true;
}

// Files of vexhost's temporary names beside the targets: an earlier
// render was killed before it finished (or one runs now). They are the
// user's to look at and delete; render only names them.
void SoundOutputs::WarnLeftovers(std::ostream& err) const {
    const std::vector<Written> written = WrittenFiles();
    std::vector<std::string> leftovers;
    for (const Written& w : written)
        for (const fs::path& left : LeftoversBeside(w.path)) {
            const std::string name = hostkit::Utf8FromPath(
                hostkit::PathFromUtf8(w.given).parent_path() / left.filename());
            if (std::find(leftovers.begin(), leftovers.end(), name) == leftovers.end())
                leftovers.push_back(name);
        }
    if (leftovers.empty()) return;
    std::string names;
    for (size_t k = 0; k < leftovers.size() && k < 10; ++k)
        names += (k ? ", '" : "'") + leftovers[k] + "'";
    if (leftovers.size() > 10) names += " and " + std::to_string(leftovers.size() - 10) + " more";
    err << "vexhost render: warning: beside the outputs are files that a render left "
           "when it was stopped before it finished (killed, or the system stopped), "
           "or that one running now writes: "
        << names
        << "; each holds a new output or the old file it was to replace. render "
           "leaves them alone: look at them and delete them once no render runs\n";
}

// Output files, written under temporary names of the render's own
// beside them until every one is complete.
bool SoundOutputs::Open(int32_t rate, int32_t block, int64_t frames, int64_t longest, double tail,
                        RenderError* error) {
    std::string why;
    for (const auto& sink : m_sinks) {
        if (sink->stdOut()) {
            sink->writer = OpenSoundStdout(sink->format, rate, sink->channels, frames, &why);
            if (!sink->writer)
                return error->Set(kRenderWriteError, "cannot write to standard output: " + why);
        } else {
            // AIFF counts its sound in 32 bits: a file that may outgrow that
            // is refused before anything is written (WAV switches to RF64).
            const double data = (static_cast<double>(longest) + tail * rate) * sink->channels *
                                (sink->format.bits > 0 ? sink->format.bits / 8 : 4);
            if (sink->format.container == Container::Aiff && data > 4294967295.0 - 4096.0)
                return error->Set(kRenderWriteError,
                                  "cannot write '" + sink->path + "': " +
                                      std::to_string(static_cast<int64_t>(data / 1048576.0)) +
                                      " MiB of sound is more than AIFF holds (4 GiB); write WAV, "
                                      "which becomes RF64 past 4 GB, or FLAC");
            int number = 0;
            sink->file = m_files.Create(sink->target, &number);
            if (sink->file < 0)
                return error->Set(kRenderWriteError, "cannot write '" + sink->path + "': " +
                                                         SystemErrorText(number, sink->path));
            m_fileNames.push_back("'" + sink->path + "'");
            // WAV, or RF64 (its 64-bit form) where the file may outgrow 4 GB.
            const double bytes = (static_cast<double>(longest) + tail * rate) * sink->channels * 4;
            const bool rf64 = sink->format.container == Container::Wav && bytes >= 4.0e9;
            const size_t k = static_cast<size_t>(sink->file);
            sink->writer =
                OpenSoundFile(m_files.Descriptor(k), hostkit::Utf8FromPath(m_files.Temp(k)),
                              sink->path, sink->format, rate, sink->channels, rf64, &why);
            if (!sink->writer)
                return error->Set(kRenderWriteError, "cannot write '" + sink->path + "': " + why);
        }
        sink->frames.resize(static_cast<size_t>(block) * static_cast<size_t>(sink->channels));
    }
    if (!m_plot.empty()) {
        int number = 0;
        m_plotFile = m_files.Create(m_plotTarget, &number);
        if (m_plotFile < 0)
            return error->Set(kRenderWriteError, "cannot write the plot '" + m_plot +
                                                     "': " + SystemErrorText(number, m_plot));
        m_fileNames.push_back("the plot '" + m_plot + "'");
    }
    return true;
}

bool SoundOutputs::WriteBlock(int32_t frames, RenderError* error) {
    if (frames == 0) return true;
    for (const auto& sink : m_sinks) {
        std::string why;
        if (!sink->writer->Write(sink->frames.data(), frames, &why))
            return error->Set(kRenderWriteError,
                              (sink->stdOut() ? std::string("cannot write to standard output")
                                              : "cannot write '" + sink->path + "'") +
                                  ": " + why);
    }
    return true;
}

bool SoundOutputs::Finish(const std::string& plot, RenderError* error) {
    for (const auto& sink : m_sinks) {
        std::string why;
        if (!sink->writer->Close(&why))
            return error->Set(kRenderWriteError,
                              (sink->stdOut() ? std::string("cannot write to standard output")
                                              : "cannot write '" + sink->path + "'") +
                                  ": " + why);
    }
    if (!m_plot.empty()) {
        int number = 0;
        if (!m_files.Write(static_cast<size_t>(m_plotFile), plot, &number))
            return error->Set(kRenderWriteError, "cannot write the plot '" + m_plot +
                                                     "': " + SystemErrorText(number, m_plot));
    }
    // Every file is complete, and on the disk; only then do they replace
    // what was there, all together.
    for (const auto& sink : m_sinks) {
        if (sink->stdOut()) continue;
        int why = 0;
        if (!m_files.Finish(static_cast<size_t>(sink->file), &why))
            return error->Set(kRenderWriteError, "cannot write '" + sink->path +
                                                     "': " + SystemErrorText(why, sink->path));
    }
    if (m_plotFile >= 0) {
        int why = 0;
        if (!m_files.Finish(static_cast<size_t>(m_plotFile), &why))
            return error->Set(kRenderWriteError, "cannot write the plot '" + m_plot +
                                                     "': " + SystemErrorText(why, m_plot));
    }
    OutputFiles::Failure failure;
    if (!m_files.Commit(&failure)) {
        const std::string& what = m_fileNames[failure.file];
        std::string message =
            "cannot write " + what + ": " +
            (failure.what.empty() ? SystemErrorText(failure.error, what) : failure.what);
        if (failure.keptAside.empty()) {
            message += "; no output was replaced: every file stays as it was";
        } else {
            message += "; the older files could not all be put back, and are kept as";
            for (size_t k = 0; k < failure.keptAside.size(); ++k)
                message += (k ? ", '" : " '") + hostkit::Utf8FromPath(failure.keptAside[k]) + "'";
        }
        return error->Set(kRenderWriteError, message);
    }
    return true;
}

std::vector<std::string> SoundOutputs::TempPaths() const {
    std::vector<std::string> paths;
    for (size_t k = 0; k < m_files.Count(); ++k) paths.push_back(m_files.Temp(k).string());
    return paths;
}

}  // namespace vexhost
