// An owning reference to a COM interface (or to an AVIFile object): released once, when the
// reference goes or is reset, so that references declared in the order of acquisition are released
// in the reverse order.
//
//   ComRef<IGraphBuilder> graph_builder;
//   CoCreateInstance(..., IID_IGraphBuilder, graph_builder.put_void());
//   ComRef<IAVIFile, AVIFileRelease> file;   // released through the library's function
#pragma once

#include <type_traits>
#include <utility>

namespace graph {

template <class T, auto release = nullptr>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // The out-parameter of a call that hands out a reference; what was held is released first.
    T** put() {
        reset();
        return &pointer_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    // Gives up the reference without releasing it.
    T* detach() { return std::exchange(pointer_, nullptr); }

    // Releases the reference held, if any.
    void reset() {
        if (T* p = std::exchange(pointer_, nullptr)) {
            if constexpr (std::is_null_pointer_v<decltype(release)>)
                p->Release();
            else
                release(p);
        }
    }

private:
    T* pointer_ = nullptr;
};

}  // namespace graph
