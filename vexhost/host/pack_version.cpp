/*
 * Finds a version text in the headers of a pack file, given as a path or as bytes. Both entry
 * points wrap their source in an ImageReader and meet in VersionOf, which picks the PE or the ELF
 * parser by the image's kind. The PE side walks the resource tree down to the version resource and
 * formats two 32-bit words; the ELF side walks the program headers and their notes and returns the
 * note's text. File offsets are mostly held in 64 bits, and a read that fails ends in an empty
 * text with a message or in a skipped part, not in a guess.
 */
#include "host/pack_version.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "hostkit/image_file.h"

namespace vexhost {

namespace {

std::string FromFixedVersion(uint32_t high, uint32_t low) {
    std::string text = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
                       std::to_string(low >> 16);
    if ((low & 0xFFFF) != 0) text += "." + std::to_string(low & 0xFFFF);
    return text;
}

// PE: the resource directory, type 16 (RT_VERSION), its first name and first
// language; inside, VS_FIXEDFILEINFO follows the key "VS_VERSION_INFO".
std::string PeVersion(hostkit::ImageReader& b, std::string* error) {
    uint32_t peOffset = 0, signature = 0, sections = 0, optionalSize = 0, magic = 0;
    // The order matters: the word at 0x3C says where the signature is, and the later fields are
    // counted from there. 0x4550 is "PE" and two zero bytes read as a little-endian number.
    if (!b.U32(0x3C, &peOffset) || !b.U32(peOffset, &signature) || signature != 0x4550 ||
        !b.U16(peOffset + 6, &sections) || !b.U16(peOffset + 20, &optionalSize) ||
        !b.U16(peOffset + 24, &magic)) {
        *error = "not a readable PE file";
        return "";
    }
    const uint64_t optional = static_cast<uint64_t>(peOffset) + 24;
    // The 64-bit optional header (magic 0x20B) has 16 more bytes ahead of its directories than the
    // 32-bit one. Other magics are turned away below, before these offsets are used.
    const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    uint32_t count = 0, resourceRva = 0, resourceSize = 0;
    const uint64_t countOffset = optional + (magic == 0x20B ? 108 : 92);
    // Resources are directory 2 at 8 bytes an entry, hence the offset 16 and the need for a count
    // of at least 3.
    if ((magic != 0x10B && magic != 0x20B) || !b.U32(countOffset, &count) || count < 3 ||
        !b.U32(directories + 16, &resourceRva) || !b.U32(directories + 20, &resourceSize) ||
        resourceRva == 0) {
        *error = "no resources in the PE file";
        return "";
    }
    // Maps an address of the loaded image to its place in the file.
    const uint64_t sectionTable = optional + optionalSize;
    // For example, with a section at address 0x3000 and raw offset 0x1800, rva 0x3010 maps to
    // 0x1810.
    auto fileOffset = [&](uint32_t rva, uint64_t* offset) {
        for (uint32_t s = 0; s < sections; ++s) {
            const uint64_t h = sectionTable + 40ull * s;
            uint32_t virtualSize = 0, address = 0, rawSize = 0, rawOffset = 0;
            if (!b.U32(h + 8, &virtualSize) || !b.U32(h + 12, &address) ||
                !b.U32(h + 16, &rawSize) || !b.U32(h + 20, &rawOffset))
                return false;
            // Either size can be the larger one, as raw data is padded to the file alignment and
            // virtual data may extend past it.
            const uint32_t size = virtualSize > rawSize ? virtualSize : rawSize;
            // Subtracting after the first test can't wrap, whereas address + size could overflow
            // 32 bits.
            if (rva >= address && rva - address < size) {
                *offset = static_cast<uint64_t>(rawOffset) + (rva - address);
                return true;
            }
        }
        return false;
    };
    uint64_t root = 0;
    if (!fileOffset(resourceRva, &root)) {
        *error = "the resource directory lies outside the file";
        return "";
    }
    // One directory level: the entry with `id`, or the first entry when id is
    // negative. Answers the offset (from the root) the entry points at.
    auto entry = [&](uint64_t directory, int64_t id, uint32_t* target) {
        uint32_t named = 0, ids = 0;
        if (!b.U16(root + directory + 12, &named) || !b.U16(root + directory + 14, &ids))
            return false;
        // Named entries come first, then numbered ones, in one run of 8-byte entries after a
        // 16-byte header.
        for (uint32_t e = 0; e < named + ids; ++e) {
            uint32_t name = 0, offset = 0;
            const uint64_t at = root + directory + 16 + 8ull * e;
            if (!b.U32(at, &name) || !b.U32(at + 4, &offset)) return false;
            // The top bit of the name marks a string name, so such an entry can't be mistaken for
            // a numeric id.
            if (id < 0 || (!(name & 0x80000000u) && name == id)) {
                *target = offset;
                return true;
            }
        }
        return false;
    };
    uint32_t names = 0, languages = 0, data = 0;
    // The top bit of a target marks a subdirectory: type and name must have it, the language level
    // must not. It is masked off before the offset is used.
    if (!entry(0, 16, &names) || !(names & 0x80000000u) ||
        !entry(names & 0x7FFFFFFFu, -1, &languages) || !(languages & 0x80000000u) ||
        !entry(languages & 0x7FFFFFFFu, -1, &data) || (data & 0x80000000u)) {
        *error = "no version resource in the PE file";
        return "";
    }
    uint32_t dataRva = 0, dataSize = 0;
    uint64_t info = 0;
    // Unlike the directory offsets, which count from the root, the data entry holds an image
    // address, so it goes through fileOffset again.
    if (!b.U32(root + data, &dataRva) || !b.U32(root + data + 4, &dataSize) ||
        !fileOffset(dataRva, &info) || !b.Has(info, dataSize)) {
        *error = "the version resource lies outside the file";
        return "";
    }
    // The resource counts its length in 16 bits: it is never longer.
    if (dataSize > 0xFFFF) dataSize = 0xFFFF;
    // The fixed part starts at the first 32-bit boundary after the key.
    for (uint64_t at = info + 4; at + 52 <= info + dataSize; at += 4) {
        uint32_t mark = 0, high = 0, low = 0;
        if (!b.U32(at, &mark)) break;
        // 0xFEEF04BD is the signature of VS_FIXEDFILEINFO; the product version's high and low
        // words lie 16 and 20 bytes after it. The loop bound of 52 is the size of that structure.
        if (mark == 0xFEEF04BDu && b.U32(at + 16, &high) && b.U32(at + 20, &low))
            return FromFixedVersion(high, low);
    }
    *error = "the version resource has no fixed file information";
    return "";
}

// ELF: the notes of every PT_NOTE segment, looking for owner "Vexlow", type 1.
std::string ElfVersion(hostkit::ImageReader& b, std::string* error) {
    uint32_t cls = 0, order = 0;
    if (!b.U8(4, &cls) || !b.U8(5, &order) || (cls != 1 && cls != 2)) {
        *error = "not a readable ELF file";
        return "";
    }
    const bool is64 = cls == 2;
    // In the ELF identification, data encoding 1 is little-endian.
    if (order != 1) {
        *error = "a big-endian ELF file";
        return "";
    }
    uint64_t phoff = 0;
    uint32_t phoff32 = 0, phentsize = 0, phnum = 0;
    const bool ok = is64 ? b.U64(0x20, &phoff) && b.U16(0x36, &phentsize) && b.U16(0x38, &phnum)
                         : b.U32(0x1C, &phoff32) && b.U16(0x2A, &phentsize) && b.U16(0x2C, &phnum);
    if (!is64) phoff = phoff32;
    if (!ok) {
        *error = "not a readable ELF file";
        return "";
    }
    for (uint32_t p = 0; p < phnum; ++p) {
        // The step is the entry size the file states, not a fixed structure size.
        const uint64_t h = phoff + static_cast<uint64_t>(phentsize) * p;
        uint32_t type = 0;
        uint64_t offset = 0, size = 0;
        // Failed reads leave the loop instead of returning, so that the message at the end can
        // tell an exhausted read budget from a file without the note.
        if (!b.U32(h, &type)) break;
        if (type != 4) continue;  // PT_NOTE
        if (is64) {
            // The two classes order the fields differently: offset and file size are at 8 and 32
            // in 64-bit headers, at 4 and 16 in 32-bit ones.
            if (!b.U64(h + 8, &offset) || !b.U64(h + 32, &size)) break;
        } else {
            uint32_t o = 0, s = 0;
            if (!b.U32(h + 4, &o) || !b.U32(h + 16, &s)) break;
            offset = o;
            size = s;
        }
        // A segment reaching outside the file is passed over; a later one may still hold the note.
        if (!b.Has(offset, size)) continue;
        for (uint64_t at = offset; at + 12 <= offset + size;) {
            uint32_t nameSize = 0, descSize = 0, noteType = 0;
            if (!b.U32(at, &nameSize) || !b.U32(at + 4, &descSize) || !b.U32(at + 8, &noteType))
                break;
            const uint64_t name = at + 12;
            // Name and descriptor are each padded to 4 bytes. With sizes 7 and 6, the descriptor
            // starts at at + 20 and the next note at at + 28. Widening first keeps the + 3 from
            // wrapping.
            const uint64_t desc = name + ((static_cast<uint64_t>(nameSize) + 3) & ~3ull);
            const uint64_t next = desc + ((static_cast<uint64_t>(descSize) + 3) & ~3ull);
            // A note running past its segment ends this segment only; the outer loop goes on to
            // the next header.
            if (next > offset + size) break;
            char owner[7] = {};
            // The name size counts the closing zero, so "Vexlow" is 7 bytes and the comparison
            // includes that zero.
            if (noteType == 1 && nameSize == 7 &&
                b.Read(name, 7, reinterpret_cast<unsigned char*>(owner)) &&
                std::string(owner, 7) == std::string("Vexlow", 7)) {
                // A version is a short text: the first 256 bytes hold any.
                std::string text(std::min<uint64_t>(descSize, 256), '\0');
                if (!b.Read(desc, text.size(), reinterpret_cast<unsigned char*>(text.data())))
                    break;
                // The text may or may not end in a zero: "2.0.0" comes out the same either way,
                // without the terminator or padding.
                const size_t end = text.find('\0');
                return end == std::string::npos ? text : text.substr(0, end);
            }
            at = next;
        }
    }
    *error = b.OverBudget() ? "the ELF file's headers take more than " +
                                  std::to_string(hostkit::kMaxHeaderBytes >> 20) + " MiB to read"
                            : "no Vexlow version note in the ELF file";
    return "";
}

std::string VersionOf(hostkit::ImageReader& image, std::string* error) {
    // 64 bytes cover the DOS header, whose last field PeVersion reads at 0x3C, and a 64-bit ELF
    // header.
    if (image.Size() >= 64) {
        const hostkit::ImageKind kind = hostkit::KindOf(image);
        if (kind == hostkit::ImageKind::Pe) return PeVersion(image, error);
        if (kind == hostkit::ImageKind::Elf) return ElfVersion(image, error);
    }
    *error = "neither a PE nor an ELF file";
    return "";
}

}  // namespace

std::string PackVersionOf(const std::vector<unsigned char>& file, std::string* error) {
    hostkit::ImageReader image(file);
    return VersionOf(image, error);
}

// Only the headers are read, never the whole file: a version read of a
// file of any size takes a few pages.
std::string ReadPackVersion(const std::string& path, std::string* error) {
    const std::unique_ptr<hostkit::ImageReader> image = hostkit::ImageReader::Open(path, error);
    if (!image) return "";
    return VersionOf(*image, error);
}

}  // namespace vexhost
