#include "time_line.h"

#include "cool_off.h"

namespace {

std::string Timeline_logger_name(const std::string& owner) {
    const size_t slash = owner.rfind('/');
    return slash == std::string::npos ? std::string("Time_line") : "Time_line" + owner.substr(slash);
}

}  // namespace

Time_line::Time_line(const std::string& owner_logger, int size, int64_t base_time)
    : logger_(new Sync_logger(Timeline_logger_name(owner_logger))), base_time_(base_time) {
    if (size <= 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Time_line max time should be greater than 0";
        return;
    }
    // One slot cannot keep the elements apart from the base slot while the
    // window moves: refused like a size of 0.
    if (size < MIN_SLOTS) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Time_line needs at least " << MIN_SLOTS << " slots, refused size " << size;
        return;
    }
    slots_.resize(static_cast<size_t>(size));
}

Time_line::~Time_line() {
    for (auto& slot : slots_)
        for (Cool_off_item* item : slot) delete item;
}

bool Time_line::Check_slots() const {
    if (!slots_.empty()) return true;
    SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "slots array not initialized";
    return false;
}

int Time_line::Slot_of(int64_t t) const {
    const int64_t size = Size();
    return static_cast<int>(((base_index_ + (t - base_time_)) % size + size) % size);
}

int Time_line::Add(Cool_off_item* item, int64_t due) {
    if (!Check_slots()) return NO_SLOTS;
    const int64_t size = Size();
    int64_t t = due;
    if (t < base_time_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Add: Adjust because time in past. base-time=" << base_time_
                                                << ", cooloff-time=" << t << ", sz=" << size;
        t = base_time_;
    }
    if (t > base_time_ + size - 1) {
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE)
            << "Add: Adjust because time too far in future. base-time=" << base_time_ << ", cooloff-time=" << t
            << ", sz=" << size;
        t = base_time_ + size - 1;
    }
    const int slot = Slot_of(t);
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Add: using slot " << slot;
    slots_[static_cast<size_t>(slot)].push_back(item);
    return 0;
}

int Time_line::Pop_due(Cool_off_item** out, int64_t now) {
    if (!Check_slots()) return NO_SLOTS;
    if (now < base_time_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Pop_due: time in the past! base-time=" << base_time_ << ", current-time=" << now;
        return NOTHING_DUE;
    }
    const int size = Size();
    const int64_t window_end = base_time_ + size - 1;
    const int64_t limit = now > window_end ? window_end : now;
    while (slots_[static_cast<size_t>(base_index_)].empty() && base_time_ < limit) {
        ++base_time_;
        base_index_ = (base_index_ + 1) % size;
    }
    auto& base = slots_[static_cast<size_t>(base_index_)];
    if (base.empty()) return NOTHING_DUE;
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "Pop_due: using slot " << base_index_;
    *out = base.front();
    base.pop_front();
    if (base_time_ != now) Rebase(now);
    return 0;
}

void Time_line::Rebase(int64_t now) {
    if (!Check_slots()) return;
    const int size = Size();
    const int64_t window_end = base_time_ + size - 1;
    const int64_t target = now > window_end ? window_end : now;
    // A time before the base keeps the window where it is.
    if (target < base_time_) return;
    const int last = Slot_of(target);
    auto& base = slots_[static_cast<size_t>(base_index_)];
    for (int i = (base_index_ + 1) % size, steps = static_cast<int>(target - base_time_); steps > 0;
         i = (i + 1) % size, --steps) {
        auto& slot = slots_[static_cast<size_t>(i)];
        base.insert(base.end(), slot.begin(), slot.end());
        slot.clear();
    }
    if (last != base_index_) {
        slots_[static_cast<size_t>(last)].swap(base);
        base.clear();
    }
    base_time_ = now;
    base_index_ = last;
}

int Time_line::Count() const {
    size_t count = 0;
    for (const auto& slot : slots_) count += slot.size();
    return static_cast<int>(count);
}
