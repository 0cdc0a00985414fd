// HandleRegistry: the numbered handles the POSIX device services give out
// for their open objects (driver endpoints, libusb devices), so that a
// handle held by a closed transport can never reach a freed object.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qvplatform {

template <typename T>
class HandleRegistry {
public:
    // Handles are numbered from `first`, which keeps one service's handles
    // apart from another's.
    explicit HandleRegistry(intptr_t first) : m_next(first) {}

    intptr_t Add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> g(m_lock);
        const intptr_t h = m_next++;
        m_objects[h] = std::move(object);
        return h;
    }
    // The object of h, or null.
    std::shared_ptr<T> Find(intptr_t h) const {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_objects.find(h);
        return it == m_objects.end() ? nullptr : it->second;
    }
    // Removes h and hands its object back (null when h is unknown); the
    // object lives on while a caller still holds it.
    std::shared_ptr<T> Take(intptr_t h) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_objects.find(h);
        if (it == m_objects.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }

private:
    mutable std::mutex m_lock;
    std::map<intptr_t, std::shared_ptr<T>> m_objects;
    intptr_t m_next;
};

}  // namespace qvplatform
