#pragma once
// A closure is a function bound to an object: two words {Code, Data}, compared by both.
// Unlike std::function it can be copied byte-wise across plug-in libraries and tested for
// "the same function and object is already registered".
#include <type_traits>
#include <utility>

template <class Sig>
struct TClosure;

template <class R, class... A>
struct TClosure<R(A...)> {
    using Fn = R (*)(void* object, A... args);

    Fn Code = nullptr;
    void* Data = nullptr;

    constexpr TClosure() = default;
    constexpr TClosure(Fn code, void* data) : Code(code), Data(data) {}

    explicit operator bool() const { return Code != nullptr; }
    bool operator==(const TClosure& o) const { return Code == o.Code && Data == o.Data; }
    bool operator!=(const TClosure& o) const { return !(*this == o); }

    // Calls the closure; an empty closure answers R{} (nothing for void).
    R operator()(A... args) const
    {
        if (!Code) {
            if constexpr (!std::is_void_v<R>)
                return R{};
            else
                return;
        }
        return Code(Data, std::forward<A>(args)...);
    }

    // Binds a member function: TClosure<void(int)>::Of<&TFoo::Bar>(foo).
    template <auto Method, class C>
    static TClosure Of(C* object)
    {
        return TClosure(&Thunk<Method, C>, object);
    }

private:
    template <auto Method, class C>
    static R Thunk(void* object, A... args)
    {
        return (static_cast<C*>(object)->*Method)(std::forward<A>(args)...);
    }
};
