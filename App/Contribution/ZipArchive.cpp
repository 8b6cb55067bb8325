/*
 * Packs named blocks of bytes into one ZIP held in memory. `pack` drives libarchive entry by
 * entry, and `collect` appends whatever libarchive emits to the vector that `pack` returns. A
 * failed step throws through `fail`, and the two deleters free the open entry and archive as the
 * stack unwinds.
 */
#include "App/Contribution/ZipArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <memory>

#include "Platform/Base/Failure.h"

namespace ZipArchive {

namespace {

la_ssize_t collect(struct archive*, void* out, const void* buffer, size_t length) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(out);
    const auto* from = static_cast<const uint8_t*>(buffer);
    bytes->insert(bytes->end(), from, from + length);
    return la_ssize_t(length);
}

struct ArchiveFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

[[noreturn]] void fail(struct archive* a, const char* step) {
    const char* why = archive_error_string(a);
    throw Failure(std::string("zip: ") + step + " failed" + (why ? std::string(": ") + why : std::string()));
}

}  // namespace

std::vector<uint8_t> pack(const std::vector<Entry>& entries) {
    // Declared before the archive so that it outlives it: freeing an archive that is still open
    // closes it, which can write through `collect` once more.
    std::vector<uint8_t> out;
    std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
    if (!a) throw Failure("zip: no archive");
    if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK || archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
        archive_write_open(a.get(), &out, nullptr, collect, nullptr) != ARCHIVE_OK)
        fail(a.get(), "opening");
    const std::time_t now = std::time(nullptr);
    for (const auto& item : entries) {
        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), item.name.c_str());
        archive_entry_set_size(entry.get(), la_int64_t(item.bytes.size()));
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_mtime(entry.get(), now, 0);
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) fail(a.get(), "an entry's header");
        size_t done = 0;
        // One call may take fewer bytes than offered, so the rest is offered again; 0 counts as
        // failure, or the loop would not end. An empty entry skips the loop.
        while (done < item.bytes.size()) {
            const la_ssize_t wrote = archive_write_data(a.get(), item.bytes.data() + done, item.bytes.size() - done);
            if (wrote <= 0) fail(a.get(), "an entry's data");
            done += size_t(wrote);
        }
        if (archive_write_finish_entry(a.get()) != ARCHIVE_OK) fail(a.get(), "an entry");
    }
    // Closing writes the ZIP's central directory into `out`, so the bytes are complete only after
    // it.
    if (archive_write_close(a.get()) != ARCHIVE_OK) fail(a.get(), "closing");
    return out;
}

}  // namespace ZipArchive
