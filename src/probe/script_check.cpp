// AVSERROR: opens the script through AVIFile, which hands it to the script handler; asks the file
// for its clip information and, for a script that loads, which streams its clip has.
#include "probe/script_check.h"

#include <cstdio>

#include "host/host.h"
#include "platform/avifile.h"

namespace probe {
namespace {

// "1" when the file has a first stream of this type; the stream is released at once.
void publish_stream_flag(PAVIFILE avs_file, DWORD stream_type, const char* variable) {
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(avs_file, &stream, stream_type, 0) == 0) host::set_variable(variable, "1");
    if (stream) AVIStreamRelease(stream);
}

// From an opened file to the result; every interface taken here is released here, the clip
// information before the file.
int32_t read_clip(PAVIFILE avs_file) {
    IAvisynthClipInfo* clip_info = nullptr;
    if (avs_file->QueryInterface(IID_IAvisynthClipInfo, reinterpret_cast<void**>(&clip_info)) != 0 || !clip_info) {
        AVIFileRelease(avs_file);
        return 1;
    }
    const char* error = nullptr;
    if (clip_info->GetError(&error) != 0) {
        publish_script_message(error ? error : "", "", "");
        clip_info->Release();
        AVIFileRelease(avs_file);
        return 1;
    }
    publish_stream_flag(avs_file, streamtypeVIDEO, "velmor.hasvideo");
    publish_stream_flag(avs_file, streamtypeAUDIO, "velmor.hasaudio");
    clip_info->Release();
    AVIFileRelease(avs_file);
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
    int32_t result = 1;

    AVIFileInit();
    PAVIFILE avs_file = nullptr;
    if (AVIFileOpenA(&avs_file, cells[0].text, OF_READ, nullptr) == AVIERR_OK && avs_file) result = read_clip(avs_file);
    AVIFileExit();
    return result;
}

}  // namespace probe
