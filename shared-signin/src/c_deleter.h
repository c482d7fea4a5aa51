// One deleter for every C handle that the library keeps in a unique_ptr:
// std::unique_ptr<CURL, CDeleter<curl_easy_cleanup>> frees with that
// function and stays the size of a pointer.
#pragma once

namespace signin {

template <auto F>
struct CDeleter {
    template <class T>
    void operator()(T* p) const
    {
        if (p != nullptr)
            F(p);
    }
};

}  // namespace signin
