#pragma once
// Where the content of a received file goes once the file has been created
// in DOWN. Normally straight into its descriptor; the receiving server lets a
// caller put something in between (a test makes one file's writes slow or
// stuck, to show that the other connections go on meanwhile).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tolvane {

// One received file, open for writing. Used by one thread at a time.
class FileSink {
public:
    virtual ~FileSink() = default;
    // Writes all of `bytes`; 0, or the errno of the failure.
    virtual int Write(std::string_view bytes) = 0;
    // Closes the file (called once, after the last Write); 0 or the errno.
    // A file system may report a failed write only here (NFS, quotas).
    virtual int Close() = 0;
    // The open file's descriptor, when writing to it directly (splice) is
    // the same as Write; -1 when every byte must go through Write.
    virtual int Descriptor() const { return -1; }
};

// Takes over `fd`, the new empty file at `path`, and writes to it.
std::unique_ptr<FileSink> MakeDescriptorSink(int fd);

// Makes the sink of a newly created file from its descriptor and its path.
// An empty function means MakeDescriptorSink.
using FileSinkFactory = std::function<std::unique_ptr<FileSink>(int fd, const std::string& path)>;

}  // namespace tolvane
