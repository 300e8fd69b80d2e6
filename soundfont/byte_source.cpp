/*
 * Both readers refuse a range that runs past the known size before they touch the buffer, but a
 * file read that fails midway can leave the buffer partly filled.
 */
#include "byte_source.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FileSource::FileSource(const std::string& path) : m_owned(true)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (m_fd >= 0 && ::fstat(m_fd, &st) == 0) {
        m_size = static_cast<std::uint64_t>(st.st_size);
        return;
    }
    if (m_fd >= 0) {
        // close may overwrite errno, which the caller reads once Opened is false.
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        errno = error;
    }
}

FileSource::~FileSource()
{
    if (m_owned && m_fd >= 0)
        ::close(m_fd);
}

bool FileSource::Read(std::uint64_t offset, void* buffer, std::size_t size)
{
    // Subtracting avoids the wrap that offset + size could have: of 100 bytes, offset 90 and size
    // 20 fail as 20 > 10.
    if (m_fd < 0 || offset > m_size || size > m_size - offset)
        return false;
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(m_fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file now ends sooner than m_size says; retrying would loop forever.
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool MemorySource::Read(std::uint64_t offset, void* buffer, std::size_t size)
{
    if (offset > m_bytes.size() || size > m_bytes.size() - offset)
        return false;
    // An empty span may have a null data pointer, which memcpy must not get even for zero bytes.
    if (size > 0)
        std::memcpy(buffer, m_bytes.data() + offset, size);
    return true;
}
