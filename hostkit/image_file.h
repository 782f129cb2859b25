// A library file (ELF shared object, PE DLL) read in place: its headers a
// page at a time, never the whole file and never more than kMaxHeaderBytes,
// whatever the file's size. For the version a pack carries, and for checking
// that a pack is a whole file before the system loader maps it (a file cut
// short would fault on the first page past its end, inside the loader).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace hostkit {

// The most bytes one file's headers may take to read.
constexpr uint64_t kMaxHeaderBytes = uint64_t{16} << 20;

class ImageReader {
public:
    // Over bytes in memory.
    explicit ImageReader(const std::vector<unsigned char>& bytes);
    // Over a file, opened only when it is a regular file; null with `error`
    // set ("cannot be read (a directory)", ...) otherwise.
    static std::unique_ptr<ImageReader> Open(const std::string& path, std::string* error);

    uint64_t Size() const { return m_size; }
    // Whether [offset, offset + size) lies within the file.
    bool Has(uint64_t offset, uint64_t size) const {
        return offset <= m_size && size <= m_size - offset;
    }
    // Little-endian reads; false past the end of the file, past the budget
    // of kMaxHeaderBytes or on a read error.
    bool Read(uint64_t offset, uint64_t size, unsigned char* out);
    bool U8(uint64_t offset, uint32_t* value) { return Int(offset, 1, value); }
    bool U16(uint64_t offset, uint32_t* value) { return Int(offset, 2, value); }
    bool U32(uint64_t offset, uint32_t* value) { return Int(offset, 4, value); }
    bool U64(uint64_t offset, uint64_t* value);
    // Whether a read failed because the budget ran out.
    bool OverBudget() const { return m_overBudget; }

private:
    ImageReader() = default;
    bool Int(uint64_t offset, int size, uint32_t* value);
    const unsigned char* Page(uint64_t index);

    static constexpr uint64_t kPage = 4096;
    const std::vector<unsigned char>* m_bytes = nullptr;
    std::ifstream m_file;
    uint64_t m_size = 0;
    std::map<uint64_t, std::vector<unsigned char>> m_pages;
    bool m_overBudget = false;
};

enum class ImageKind { Elf, Pe, Other };
ImageKind KindOf(ImageReader& image);

// Why an ELF or PE file is not whole ("" when it is, or when it is neither:
// the system loader says what is wrong then): a header, segment, section or
// table that ends past the end of the file.
std::string CutShort(ImageReader& image);

}  // namespace hostkit
