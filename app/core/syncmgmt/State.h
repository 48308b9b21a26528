// common::State<T>: the state interface of the sync side's state machines
// (sessions and tasks). Each concrete state is one process-wide object
// without data; its owner changes state through one operation that runs the
// old state's exit and the new state's enter. Two states are equal when
// their ids are.
//
// Thread rule: states hold no data; they run on their owner's thread.
#pragma once

#include <QString>

namespace common {

template <typename T>
class State {
public:
    virtual ~State() = default;

    virtual void enter(T* owner) = 0;
    virtual void exit(T* owner) = 0;
    virtual int id() const = 0;
    virtual QString name() const = 0;
    virtual bool operator==(const State& other) const { return id() == other.id(); }
    virtual bool operator!=(const State& other) const { return !(*this == other); }

protected:
    State() = default;
    State(const State&) = default;
    State& operator=(const State&) = default;
};

}  // namespace common
