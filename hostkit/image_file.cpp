/*
 * Tells whether an ELF or PE image has lost its end, by comparing the ranges its headers name with
 * the file's size. ImageReader serves bytes from a vector in memory or from a file, which it reads
 * in pages and caches up to a budget. CutShort picks a walk by the magic bytes; the walk reads
 * little-endian fields and passes ranges to an Extent, which keeps the first problem as text. An
 * empty result means that no range was found to run past the end, or that the format is left to
 * the loader.
 */
#include "image_file.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "utf8_path.h"

namespace hostkit {

// Only the vector's address is kept, so the vector must outlive the reader; its size is taken here
// once.
ImageReader::ImageReader(const std::vector<unsigned char>& bytes)
    : m_bytes(&bytes), m_size(bytes.size()) {}

std::unique_ptr<ImageReader> ImageReader::Open(const std::string& path, std::string* error) {
    const std::string why = NotARegularFile(path);
    if (!why.empty()) {
        *error = "cannot be read (" + why + ")";
        return nullptr;
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), ec);
    std::unique_ptr<ImageReader> image(new ImageReader());
    image->m_file = OpenIn(path);
    // A failed size query and a failed open give the same message, and the size is stored only
    // after both have passed.
    if (ec || !image->m_file) {
        *error = "cannot be read (it cannot be opened)";
        return nullptr;
    }
    image->m_size = static_cast<uint64_t>(size);
    return image;
}

// The caller checks the range first: index * kPage must lie below m_size, or the subtraction for
// length would wrap. Null means that the budget is spent, which also sets m_overBudget, or that
// the read failed; a failed page is not cached, so the next call tries again.
const unsigned char* ImageReader::Page(uint64_t index) {
    const auto found = m_pages.find(index);
    if (found != m_pages.end()) return found->second.data();
    // Each cached page counts as a full one, the file's short last page included, and so does the
    // page about to be added.
    if ((m_pages.size() + 1) * kPage > kMaxHeaderBytes) {
        m_overBudget = true;
        return nullptr;
    }
    const uint64_t start = index * kPage;
    const uint64_t length = std::min(kPage, m_size - start);
    std::vector<unsigned char> page(static_cast<size_t>(length));
    // An earlier failed read leaves its error flags set, and with them the seek and the read would
    // fail too.
    m_file.clear();
    m_file.seekg(static_cast<std::streamoff>(start));
    m_file.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(length));
    if (!m_file || static_cast<uint64_t>(m_file.gcount()) != length) return nullptr;
    return m_pages.emplace(index, std::move(page)).first->second.data();
}

// A request may cross pages: 8 bytes starting 3 before a page's end take 3 from that page and 5
// from the next, where within is 0. When a later page fails, out already holds the earlier part.
bool ImageReader::Read(uint64_t offset, uint64_t size, unsigned char* out) {
    if (!Has(offset, size)) return false;
    if (m_bytes) {
        if (size > 0) std::memcpy(out, m_bytes->data() + offset, static_cast<size_t>(size));
        return true;
    }
    while (size > 0) {
        const uint64_t index = offset / kPage, within = offset % kPage;
        const unsigned char* page = Page(index);
        if (!page) return false;
        const uint64_t part = std::min(size, kPage - within);
        std::memcpy(out, page + within, static_cast<size_t>(part));
        out += part;
        offset += part;
        size -= part;
    }
    return true;
}

// Little-endian, built from the highest byte down: the bytes 50 45 00 00 give 0x4550. size may be
// at most 4, the length of the local array, and value is left alone when the read fails.
bool ImageReader::Int(uint64_t offset, int size, uint32_t* value) {
    unsigned char bytes[4] = {};
    if (!Read(offset, static_cast<uint64_t>(size), bytes)) return false;
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    *value = v;
    return true;
}

bool ImageReader::U64(uint64_t offset, uint64_t* value) {
    uint32_t low = 0, high = 0;
    if (!U32(offset, &low) || !U32(offset + 4, &high)) return false;
    *value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
}

ImageKind KindOf(ImageReader& image) {
    unsigned char magic[4] = {};
    // A file of fewer than four bytes ends up as Other, for which CutShort reports nothing.
    if (!image.Read(0, 4, magic)) return ImageKind::Other;
    if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
        return ImageKind::Elf;
    if (magic[0] == 'M' && magic[1] == 'Z') return ImageKind::Pe;
    return ImageKind::Other;
}

namespace {

// "[offset, offset + size) of WHAT" must lie within the file.
class Extent {
public:
    explicit Extent(ImageReader& image) : m_image(image) {}
    bool Within(uint64_t offset, uint64_t size, const std::string& what) {
        // Once a problem is recorded, further ranges fail too, so the first message is the one
        // kept. For 500 bytes at offset 1000 in a file of 1200, it says that the range ends at
        // byte 1500 and the file at byte 1200.
        if (!m_problem.empty() || m_image.Has(offset, size)) return m_problem.empty();
        // A sum beyond 64 bits is reported as the largest value instead of wrapping round to a
        // small one.
        const uint64_t end = offset > UINT64_MAX - size ? UINT64_MAX : offset + size;
        m_problem = "the file is cut short: " + what + " ends at byte " + std::to_string(end) +
                    ", the file at byte " + std::to_string(m_image.Size());
        return false;
    }
    // A header that cannot be read at all (past the end, or past the budget).
    const std::string& Unreadable(const std::string& what) {
        if (m_problem.empty())
            m_problem = m_image.OverBudget() ? "its headers take more than " +
                                                   std::to_string(kMaxHeaderBytes >> 20) +
                                                   " MiB to read (" + what + ")"
                                             : "the file is cut short: " + what + " cannot be read";
        return m_problem;
    }
    const std::string& Problem() const { return m_problem; }

private:
    ImageReader& m_image;
    std::string m_problem;
};

// Every segment and section with bytes in the file, and both header tables.
std::string ElfCutShort(ImageReader& image) {
    uint32_t cls = 0, data = 0;
    if (!image.U8(4, &cls) || !image.U8(5, &data)) return "the file is cut short: no ELF header";
    if ((cls != 1 && cls != 2) || data != 1) return "";  // the loader names what it is
    const bool is64 = cls == 2;
    Extent extent(image);
    if (!extent.Within(0, is64 ? 64 : 52, "the ELF header")) return extent.Problem();
    uint64_t phoff = 0, shoff = 0;
    uint32_t phoff32 = 0, shoff32 = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
    const bool ok = is64 ? image.U64(0x20, &phoff) && image.U64(0x28, &shoff) &&
                               image.U16(0x36, &phentsize) && image.U16(0x38, &phnum) &&
                               image.U16(0x3A, &shentsize) && image.U16(0x3C, &shnum)
                         : image.U32(0x1C, &phoff32) && image.U32(0x20, &shoff32) &&
                               image.U16(0x2A, &phentsize) && image.U16(0x2C, &phnum) &&
                               image.U16(0x2E, &shentsize) && image.U16(0x30, &shnum);
    if (!ok) return "the file is cut short: no ELF header";
    if (!is64) {
        phoff = phoff32;
        shoff = shoff32;
    }
    const uint32_t phMin = is64 ? 56 : 32, shMin = is64 ? 64 : 40;
    if (phnum > 0) {
        if (phentsize < phMin) return "";  // malformed: the loader refuses it
        if (!extent.Within(phoff, uint64_t{phentsize} * phnum, "the program header table"))
            return extent.Problem();
        for (uint32_t p = 0; p < phnum; ++p) {
            // The stride is the entry size the file states, which may be larger than the minimum.
            // Nine entries of 56 bytes at offset 64 end at byte 568, and entry 2 starts at 64 +
            // 112 = 176.
            const uint64_t h = phoff + uint64_t{phentsize} * p;
            uint32_t type = 0;
            uint64_t offset = 0, size = 0;
            if (is64) {
                // The size taken is the segment's size in the file; its size in memory may be
                // larger, for zero-filled data that has no bytes here.
                if (!image.U32(h, &type) || !image.U64(h + 8, &offset) || !image.U64(h + 32, &size))
                    return extent.Unreadable("program header " + std::to_string(p));
            } else {
                uint32_t o = 0, s = 0;
                if (!image.U32(h, &type) || !image.U32(h + 4, &o) || !image.U32(h + 16, &s))
                    return extent.Unreadable("program header " + std::to_string(p));
                offset = o;
                size = s;
            }
            if (type == 0 || size == 0) continue;  // PT_NULL
            if (!extent.Within(offset, size, "segment " + std::to_string(p)))
                return extent.Problem();
        }
    }
    // The section table is optional: with an offset or a count of 0 it is skipped, and the
    // segments alone decide.
    if (shoff != 0 && shnum > 0) {
        if (shentsize < shMin) return "";
        if (!extent.Within(shoff, uint64_t{shentsize} * shnum, "the section header table"))
            return extent.Problem();
        for (uint32_t s = 0; s < shnum; ++s) {
            const uint64_t h = shoff + uint64_t{shentsize} * s;
            uint32_t type = 0;
            uint64_t offset = 0, size = 0;
            if (is64) {
                if (!image.U32(h + 4, &type) || !image.U64(h + 24, &offset) ||
                    !image.U64(h + 32, &size))
                    return extent.Unreadable("section header " + std::to_string(s));
            } else {
                uint32_t o = 0, z = 0;
                if (!image.U32(h + 4, &type) || !image.U32(h + 16, &o) || !image.U32(h + 20, &z))
                    return extent.Unreadable("section header " + std::to_string(s));
                offset = o;
                size = z;
            }
            // A SHT_NOBITS section such as .bss states a size but occupies no bytes in the file,
            // so checking it would report a whole file as cut.
            if (type == 0 || type == 8 || size == 0) continue;  // SHT_NULL, SHT_NOBITS
            if (!extent.Within(offset, size, "section " + std::to_string(s)))
                return extent.Problem();
        }
    }
    return "";
}

// The headers, every section's raw data and the COFF symbol and string tables.
std::string PeCutShort(ImageReader& image) {
    Extent extent(image);
    uint32_t peOffset = 0, signature = 0, sections = 0, optionalSize = 0, symbols = 0,
             symbolCount = 0, headersSize = 0;
    if (!extent.Within(0, 64, "the DOS header") || !image.U32(0x3C, &peOffset))
        return extent.Problem().empty() ? "the file is cut short: no DOS header" : extent.Problem();
    // The 24 bytes are the 4 of the signature and the 20 of the COFF header; the field offsets 6
    // to 20 below count from peOffset, signature included.
    if (!extent.Within(peOffset, 24, "the PE header")) return extent.Problem();
    if (!image.U32(peOffset, &signature) || signature != 0x4550) return "";  // not PE: the loader
    if (!image.U16(peOffset + 6, &sections) || !image.U32(peOffset + 12, &symbols) ||
        !image.U32(peOffset + 16, &symbolCount) || !image.U16(peOffset + 20, &optionalSize))
        return extent.Unreadable("the PE header");
    const uint64_t optional = uint64_t{peOffset} + 24;
    if (!extent.Within(optional, optionalSize, "the optional header")) return extent.Problem();
    // The size of the headers is the 4 bytes at 60, so an optional header shorter than 64 does not
    // hold it and the check is skipped.
    if (optionalSize >= 64 && image.U32(optional + 60, &headersSize) &&
        !extent.Within(0, headersSize, "the headers"))
        return extent.Problem();
    // The section table follows the optional header directly. With peOffset 128 and optionalSize
    // 240 it starts at 128 + 24 + 240 = 392, and five rows of 40 bytes end at 592.
    const uint64_t table = optional + optionalSize;
    if (!extent.Within(table, 40ull * sections, "the section table")) return extent.Problem();
    for (uint32_t s = 0; s < sections; ++s) {
        uint32_t rawSize = 0, rawOffset = 0;
        if (!image.U32(table + 40ull * s + 16, &rawSize) ||
            !image.U32(table + 40ull * s + 20, &rawOffset))
            return extent.Unreadable("section " + std::to_string(s));
        // A section without raw data, such as an uninitialised one, has no range in the file to
        // check.
        if (rawSize == 0) continue;
        if (!extent.Within(rawOffset, rawSize, "section " + std::to_string(s)))
            return extent.Problem();
    }
    if (symbols != 0) {
        // The string table starts where the 18-byte symbol records end, and its first 4 bytes hold
        // its size, themselves included. Hence the 4 added in the check below: 10 records at 1000
        // put the strings at 1180, and the file must reach 1184 before that size can be read.
        const uint64_t strings = uint64_t{symbols} + 18ull * symbolCount;
        uint32_t stringsSize = 0;
        if (!extent.Within(symbols, 18ull * symbolCount + 4, "the symbol table"))
            return extent.Problem();
        if (!image.U32(strings, &stringsSize)) return extent.Unreadable("the string table");
        if (!extent.Within(strings, stringsSize, "the string table")) return extent.Problem();
    }
    return "";
}

}  // namespace

std::string CutShort(ImageReader& image) {
    switch (KindOf(image)) {
        case ImageKind::Elf: return ElfCutShort(image);
        case ImageKind::Pe: return PeCutShort(image);
        default: return "";
    }
}

}  // namespace hostkit
