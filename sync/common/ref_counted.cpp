// Counting of shared engine objects.
#include "ref_counted.h"

void Ref_counted::Release() {
    // The outcome is kept in a local because the guard must unlock mutex_, a member, before the
    // object is destroyed.
    bool last;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        last = --count_ == 0;
    }
    if (last) delete this;
}

int Ref_counted::Count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
}

void Ref_counted::Add_ref() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++count_;
}
