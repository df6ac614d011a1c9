// The base of the program's abstract interfaces (what a walk, a search or a
// mode hands its results to): implemented by a class of its own, held by
// reference, never copied.
#pragma once

class interface {
public:
    interface(const interface&) = delete;
    interface& operator=(const interface&) = delete;
    interface(interface&&) = delete;
    interface& operator=(interface&&) = delete;
    virtual ~interface() = default;

protected:
    interface() = default;
};
