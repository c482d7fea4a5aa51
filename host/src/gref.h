// Owning references to GObjects and C handles of GLib, for the host's
// sources only.
#pragma once

#include <memory>
#include <utility>

#include <glib-object.h>

namespace host::detail {

// One reference to a GObject. Copies add a reference; adopt() takes one that
// a transfer-full call returned, ref() adds one to a borrowed pointer.
template <class T>
class GRef {
public:
    GRef() = default;
    static GRef adopt(T* p) { return GRef(p); }
    static GRef ref(T* p)
    {
        if (p) {
            g_object_ref_sink(p);
        }
        return GRef(p);
    }
    GRef(const GRef& o) : m_p(o.m_p)
    {
        if (m_p) {
            g_object_ref(m_p);
        }
    }
    GRef(GRef&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    GRef& operator=(GRef o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~GRef()
    {
        if (m_p) {
            g_object_unref(m_p);
        }
    }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    explicit GRef(T* p) : m_p(p) {}
    T* m_p = nullptr;
};

template <auto F>
struct CDeleter {
    template <class T>
    void operator()(T* p) const
    {
        if (p) {
            F(p);
        }
    }
};

using GCharPtr = std::unique_ptr<char, CDeleter<g_free>>;
using GErrorPtr = std::unique_ptr<GError, CDeleter<g_error_free>>;

}  // namespace host::detail
