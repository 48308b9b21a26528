// A small reference-counted base: the creator takes the first reference
// right after construction, every further holder adds one, and the release
// of the last one deletes the object.
//
// Thread rule: Add_ref, Release and Count may be called from any thread; the
// count is guarded by the object's own mutex, which Release drops before it
// deletes the object.
#pragma once

#include <mutex>

class Ref_counted {
public:
    Ref_counted() = default;
    virtual ~Ref_counted() = default;
    Ref_counted(const Ref_counted&) = delete;
    Ref_counted& operator=(const Ref_counted&) = delete;

    // Takes one off the count; deletes the object when it reaches 0.
    virtual void Release();
    virtual int Count();
    void Add_ref();

private:
    int count_ = 0;
    std::mutex mutex_;
};
