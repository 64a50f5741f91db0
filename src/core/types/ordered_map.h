#pragma once
// Insertion-ordered map: the option stores, device settings, trigger maps and change lists keep
// their keys in the order they were first set, because settings files and broadcasts list keys in
// that order. Stores are small (tens of keys), so lookups are linear. Implicitly shared: a copy
// (every broadcast hands one to each listener) copies a pointer, and the entries are copied only
// when a shared map is written. Copies may be used from different threads; one map object is not
// to be written from two threads at once.

#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <utility>
#include <vector>

template <class K, class V> class OrderedMap {
public:
    using Entry = std::pair<K, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;
    using iterator = typename std::vector<Entry>::iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries) {
        for (const auto& e : entries)
            insert(e.first, e.second);
    }

    bool contains(const K& key) const { return find(key) != entries().end(); }
    int size() const { return static_cast<int>(entries().size()); }
    bool isEmpty() const { return entries().empty(); }
    void clear() { m_d.reset(); }

    // The value stored under key, or fallback when there is none.
    V value(const K& key, const V& fallback = V()) const {
        auto it = find(key);
        return it == entries().end() ? fallback : it->second;
    }

    // Replaces the value in place (the key keeps its position) or appends a new key.
    void insert(const K& key, const V& value) {
        auto it = find(key);
        if (it == end())
            writable().emplace_back(key, value);
        else
            it->second = value;
    }

    // Access for writing; a missing key is appended with a default value.
    V& operator[](const K& key) {
        auto it = find(key);
        if (it != end())
            return it->second;
        auto& e = writable();
        e.emplace_back(key, V());
        return e.back().second;
    }

    bool remove(const K& key) {
        if (!contains(key))
            return false;
        auto& e = writable();
        e.erase(find(key));
        return true;
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(entries().size());
        for (const auto& e : entries())
            out.push_back(e.first);
        return out;
    }

    const_iterator begin() const { return entries().begin(); }
    const_iterator end() const { return entries().end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    // Non-const iteration unshares the entries first, so writing through it changes this map only.
    iterator begin() { return writable().begin(); }
    iterator end() { return writable().end(); }
    const_iterator find(const K& key) const {
        const auto& e = entries();
        for (auto it = e.begin(); it != e.end(); ++it)
            if (it->first == key)
                return it;
        return e.end();
    }
    iterator find(const K& key) {
        auto& e = writable();
        for (auto it = e.begin(); it != e.end(); ++it)
            if (it->first == key)
                return it;
        return e.end();
    }

    bool operator==(const OrderedMap& other) const {
        return m_d == other.m_d || entries() == other.entries();
    }
    bool operator!=(const OrderedMap& other) const { return !(*this == other); }

    // Whether this map and other share their entries (a copy not written since).
    bool isSharedWith(const OrderedMap& other) const { return m_d && m_d == other.m_d; }

private:
    struct Data : QSharedData {
        std::vector<Entry> entries;
    };

    const std::vector<Entry>& entries() const {
        static const std::vector<Entry> none;
        return m_d ? m_d->entries : none;
    }
    std::vector<Entry>& writable() {
        if (!m_d)
            m_d = new Data;
        return m_d->entries;
    }

    QSharedDataPointer<Data> m_d;
};

// Named options: a store, a device-settings map, a trigger map or an ordered change list.
using OptionMap = OrderedMap<QString, QVariant>;
// Marker and trace stores: number -> options (markers 0..11 then -1; traces -1 then 0..5).
using IndexedOptions = OrderedMap<int, OptionMap>;

Q_DECLARE_METATYPE(OptionMap)
Q_DECLARE_METATYPE(IndexedOptions)
