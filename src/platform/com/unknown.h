// IUnknown's reference counting, shared by our COM objects: the AVIFile objects, the GStreamer
// filter graph and the fake graph of the tests.
#pragma once

#include <atomic>

#include "platform/com/com.h"

namespace platform::com {

// The count behind AddRef and Release. A Release with no reference left changes nothing.
class ReferenceCount {
public:
    explicit ReferenceCount(ULONG initial) : count_(initial) {}

    ULONG add() { return ++count_; }
    // One reference less: the count left; last tells whether this call took the last one.
    ULONG release(bool& last) {
        ULONG now = count_.load();
        while (now > 0 && !count_.compare_exchange_weak(now, now - 1)) {
        }
        last = now == 1;
        return now > 0 ? now - 1 : 0;
    }
    ULONG value() const { return count_.load(); }

private:
    std::atomic<ULONG> count_;
};

// AddRef and Release for every interface of an object that is born with one reference and
// deletes itself with its last. Derived is the object's class; one whose destructor is private
// makes this class its friend.
template <class Derived, class... Interfaces>
class RefCounted : public Interfaces... {
public:
    ULONG AddRef() override { return references_.add(); }
    ULONG Release() override {
        bool last = false;
        const ULONG left = references_.release(last);
        if (last) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    RefCounted() = default;
    ~RefCounted() = default;

private:
    ReferenceCount references_{1};
};

}  // namespace platform::com
