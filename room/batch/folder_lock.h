/*
 * One batch at a time in an output folder: DIR/.lock, held with flock(2)
 * for as long as the object lives, says who holds it ("process 1234 on
 * host"). The kernel lets go of the lock when its holder ends however it
 * ends; a holder that ends normally also removes the file. Ids never start
 * with '.', so no job's folder can take its name.
 */
#pragma once

#include <string>

namespace room {

class FolderLock {
public:
    /// Throws std::invalid_argument `--out: "folder" is in use by another batch (process N on HOST); ...`
    /// while another holds it, std::runtime_error with the system's reason when it cannot be taken.
    explicit FolderLock(const std::string &folder);
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    ~FolderLock();

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace room
