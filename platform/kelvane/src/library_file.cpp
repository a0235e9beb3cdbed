/*
 * Finds out whether a 64-bit ELF file is complete, by arithmetic on its headers alone.
 * library_file_problem measures the file, reads the ELF header, then takes the program header
 * table before the section header table; each table's own range is tested before read_table loads
 * its entries, and then the range of each entry. The first range that inside rejects is returned
 * as the text built by beyond.
 */
#include "library_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace kelvane {
namespace {

/// Whether [offset, offset + bytes) lies inside a file of `size` bytes.
bool inside(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

std::string beyond(const std::string &what, uint64_t offset, uint64_t bytes, uint64_t size) {
    return "the file is cut short: " + what + " at bytes " + std::to_string(offset) + " to " +
           std::to_string(offset + bytes) + " lies beyond its end (" + std::to_string(size) + " bytes)";
}

// A failed read gives an empty table, so the caller's loop over it reports nothing. With a count
// of 0 the table is empty as well.
template <typename T> std::vector<T> read_table(std::ifstream &file, uint64_t offset, size_t count) {
    std::vector<T> table(count);
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char *>(table.data()), static_cast<std::streamsize>(count * sizeof(T)));
    if (!file)
        table.clear();
    return table;
}

} // namespace

std::string library_file_problem(const std::string &path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return "";
    // The stream was opened at its end (ios::ate), so its position is the file size; the header
    // read has to seek back to 0.
    uint64_t size = static_cast<uint64_t>(file.tellg());
    Elf64_Ehdr header{};
    file.seekg(0);
    if (!file.read(reinterpret_cast<char *>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return "";
    // read_table steps by sizeof(Elf64_Phdr), so another entry size would make it read misaligned
    // entries. A file without program headers may leave the size at 0.
    if (header.e_phentsize != sizeof(Elf64_Phdr) && header.e_phnum)
        return "the program headers are damaged (entries of " + std::to_string(header.e_phentsize) + " bytes)";
    if (header.e_shentsize != sizeof(Elf64_Shdr) && header.e_shnum)
        return "the section headers are damaged (entries of " + std::to_string(header.e_shentsize) + " bytes)";

    // With 3 headers of 56 bytes at offset 64 the table takes 168 bytes and ends at 232; in a file
    // of 200 bytes only 136 remain after the offset, so it is reported.
    uint64_t segments_bytes = uint64_t(header.e_phnum) * sizeof(Elf64_Phdr);
    if (!inside(header.e_phoff, segments_bytes, size))
        return beyond("the program header table", header.e_phoff, segments_bytes, size);
    for (const Elf64_Phdr &segment : read_table<Elf64_Phdr>(file, header.e_phoff, header.e_phnum))
        if (!inside(segment.p_offset, segment.p_filesz, size))
            return beyond("a segment", segment.p_offset, segment.p_filesz, size);

    uint64_t sections_bytes = uint64_t(header.e_shnum) * sizeof(Elf64_Shdr);
    if (!inside(header.e_shoff, sections_bytes, size))
        return beyond("the section header table", header.e_shoff, sections_bytes, size);
    // A SHT_NOBITS section such as .bss takes no bytes in the file, so its size may rightly reach
    // past the end.
    for (const Elf64_Shdr &section : read_table<Elf64_Shdr>(file, header.e_shoff, header.e_shnum))
        if (section.sh_type != SHT_NOBITS && !inside(section.sh_offset, section.sh_size, size))
            return beyond("a section", section.sh_offset, section.sh_size, size);
    return "";
}

} // namespace kelvane
