// The output file of a job, put in place only when the job has finished.
//
// A job writes a new file beside the output, named as unfinished (".NAME.partial-PID"), and renames
// it over the output once the job has finished, so that a job that stops part-way (a cancel, a full
// disk, a failed read or write, a killed process) leaves a file that was there as it was. Onto a
// path where no file was, a job that stops part-way keeps what it wrote, under the output's name;
// an empty file of the job holds that name until the job's first byte, so that an input opened
// after the output can be seen to be the output under another name. Devices and pipes are written
// directly. Beside a file that is there, a job that cannot make its new file (a folder the user may
// not write to) is refused, unless the caller asks for the file to be written directly. The new file
// has the old one's rights, and a job removes the new files of this output that ended processes
// left behind.
//
//   open(name, write_directly)  opens the output; false where the output cannot be written, or
//                    where no new file can be made beside a file that is there and write_directly
//                    is false
//   claim()          the output becomes the job's, even if nothing is written: a device's or a
//                    directly written file's old bytes go now, a replaced file's at put_in_place()
//   put_in_place()   the finished job's file takes the output's name
// Each false is a failure the job reports as a failed write, but open()'s.
//   abandon()        what the job wrote is of no use (no video found): close() keeps none of it
//                    (a device's bytes, written directly, are gone all the same)
//   close()          a job that has not been put in place stopped part-way: its new file is
//                    removed, or kept under a new path's name when it holds something
#pragma once

#include <string>

#include "platform/file.h"

namespace pulldown {

// The name of the unfinished new file a job of this process writes for `output`. A host that
// quits at once (a second Ctrl-C) computes it before the job and removes that file on its way out
// with platform::remove_file(), which is safe in a signal handler.
// Its name always fits: a long output name is cut, and a hash of it added.
std::string unfinished_output_path(const char* output);

// Why no unfinished new file can be made beside the file `output`, in the system's words; "" when
// one can, or when no file is there (or a device, or a pipe: written directly). A job refused for
// it leaves the file as it is. Removes the unfinished files ended processes left.
std::string unfinished_file_problem(const char* output);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const char* name, bool write_directly = false);
    bool valid() const { return file_.valid(); }
    // Written through the runs: a file on a disk.
    bool on_disk() const { return on_disk_; }
    platform::File& file() { return file_; }
    bool claim();
    bool put_in_place();
    void abandon() { abandoned_ = true; }
    void close();
    // The input is the output under another name.
    bool is(const platform::File& input) const;

private:
    // Puts the new file under the output's name; false if it could not be moved there.
    bool move_new_file();
    // Removes the empty file that held a new path's name, unless another has taken the name.
    void release_holder();

    std::string name_;      // the output, with a link followed
    std::string new_name_;  // the unfinished new file; empty when the output is written directly
    platform::File file_;   // what is written: the new file, or the output itself
    platform::File held_;   // the empty file that holds a new path's name
    platform::FileId id_;   // the output's own identity, taken at open()
    bool has_id_ = false;
    bool existed_ = false;  // a file of that name was there
    bool claimed_ = false;
    bool on_disk_ = false;
    bool abandoned_ = false;
};

}  // namespace pulldown
