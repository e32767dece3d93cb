// AVSERROR: opens the script through AVIFile, which hands it to the script handler; asks the file
// for its clip information and, for a script that loads, which streams its clip has.
#include "probe/script_check.h"

#include <cstdio>

#include "graph/com_ref.h"
#include "host/host.h"
#include "platform/avifile.h"

namespace probe {
namespace {

using AviFile = graph::ComRef<IAVIFile, AVIFileRelease>;
using AviStream = graph::ComRef<IAVIStream, AVIStreamRelease>;

// AVIFileInit for the life of the guard, AVIFileExit at its end.
struct AviFileLibrary {
    AviFileLibrary() { AVIFileInit(); }
    ~AviFileLibrary() { AVIFileExit(); }
    AviFileLibrary(const AviFileLibrary&) = delete;
    AviFileLibrary& operator=(const AviFileLibrary&) = delete;
};

// "1" when the file has a first stream of this type; the stream is released at once.
void publish_stream_flag(PAVIFILE avs_file, DWORD stream_type, const char* variable) {
    AviStream stream;
    if (AVIFileGetStream(avs_file, stream.put(), stream_type, 0) == 0) host::set_variable(variable, "1");
}

// From an opened file to the result; the clip information is released before the file.
int32_t read_clip(const AviFile& avs_file) {
    graph::ComRef<IAvisynthClipInfo> clip_info;
    if (avs_file->QueryInterface(IID_IAvisynthClipInfo, clip_info.put_void()) != 0 || !clip_info) return 1;
    const char* error = nullptr;
    if (clip_info->GetError(&error) != 0) {
        publish_script_message(error ? error : "", "", "");
        return 1;
    }
    publish_stream_flag(avs_file.get(), streamtypeVIDEO, "velmor.hasvideo");
    publish_stream_flag(avs_file.get(), streamtypeAUDIO, "velmor.hasaudio");
    return 0;
}

}  // namespace

void publish_script_message(const char* first, const char* second, const char* third) {
    // snprintf stops at the end of the buffer: a longer text keeps its first 1023 characters.
    char message[1024];
    std::snprintf(message, sizeof message, "%s%s%s", first, second, third);
    host::set_variable("velmor.avs_msg", message);
}

int32_t check_script(const ArgCell* cells) {
    host::set_variable("velmor.avs_msg", "");
    host::set_variable("velmor.hasvideo", "0");
    host::set_variable("velmor.hasaudio", "0");

    const AviFileLibrary library;
    AviFile avs_file;  // released before the library's exit
    if (AVIFileOpenA(avs_file.put(), cells[0].text, OF_READ, nullptr) != AVIERR_OK || !avs_file) {
        // What a failed open left in its out-parameter is not a reference of ours.
        avs_file.detach();
        return 1;
    }
    return read_clip(avs_file);
}

}  // namespace probe
