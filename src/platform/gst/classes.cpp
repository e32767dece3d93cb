// The classes the COM runtime creates on Linux.
#include "platform/gst/filter_graph.h"
#include "platform/linux/com_runtime.h"

namespace platform::com {

const ClassEntry* builtin_classes(int& count) {
    static const ClassEntry table[] = {{CLSID_FilterGraph, &platform::gst::create_filter_graph}};
    count = 1;
    return table;
}

}  // namespace platform::com
