#pragma once
#include <new>
#include <type_traits>

// How a container constructs, copies and destroys its elements. Plain values (numbers,
// pointers, plain records) are handled as bytes; a type with its own construction is
// constructed in place, copied by assignment and destroyed by its destructor. A type may
// specialise this (the script value does) to say what "new", "copy" and "destroy" mean for it.
// Elements are always relocated as raw bytes, never copy-constructed by a move.
template <typename T, typename Enable = void>
struct ArrayElement
{
    static const bool kPlain = std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value;

    static void Construct(T* slot)
    {
        if (!kPlain || !std::is_trivially_default_constructible<T>::value) new (slot) T();
    }
    static void Copy(T* slot, const T& source) { *slot = source; }
    static void Destroy(T* slot)
    {
        if (!kPlain) slot->~T();
    }
};
