#pragma once
// NumPy arrays that own their memory: the buffer is allocated here, filled in one pass with
// the interpreter lock released, and handed to the array through a capsule that frees it
// when the array is collected. No copy is made, and the array outlives whatever it was
// filled from.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <vector>

namespace halcyn::pyface {

namespace py = pybind11;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// A C-ordered array of `shape`, filled by `fill(T* data)`. The fill runs without the
// interpreter lock, so it must not touch Python objects and must not throw.
template <class T, class Fill>
py::array_t<T> owned_array(std::initializer_list<py::ssize_t> shape, Fill&& fill) {
    std::size_t count = 1;
    for (py::ssize_t extent : shape) count *= static_cast<std::size_t>(extent);
    // malloc(0) may return null; an empty array still gets a (never read) buffer.
    std::unique_ptr<T, FreeDeleter> buffer(
        static_cast<T*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(T))));
    if (!buffer) throw std::bad_alloc();
    {
        py::gil_scoped_release unlocked;
        fill(buffer.get());
    }
    py::capsule owner(buffer.get(), [](void* p) { std::free(p); });
    T* data = buffer.release();  // the capsule owns it from here on
    return py::array_t<T>(std::vector<py::ssize_t>(shape), data, owner);
}

}  // namespace halcyn::pyface
