#pragma once
// Insertion-ordered map: the option stores, device settings, trigger maps and change lists keep
// their keys in the order they were first set, because settings files and broadcasts list keys in
// that order. Stores are small (tens of keys), so lookups are linear. Any thread, no sharing.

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

    bool contains(const K& key) const { return find(key) != m_entries.end(); }
    int size() const { return static_cast<int>(m_entries.size()); }
    bool isEmpty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }

    // The value stored under key, or fallback when there is none.
    V value(const K& key, const V& fallback = V()) const {
        auto it = find(key);
        return it == m_entries.end() ? fallback : it->second;
    }

    // Replaces the value in place (the key keeps its position) or appends a new key.
    void insert(const K& key, const V& value) {
        auto it = find(key);
        if (it == m_entries.end())
            m_entries.emplace_back(key, value);
        else
            it->second = value;
    }

    // Access for writing; a missing key is appended with a default value.
    V& operator[](const K& key) {
        auto it = find(key);
        if (it != m_entries.end())
            return it->second;
        m_entries.emplace_back(key, V());
        return m_entries.back().second;
    }

    bool remove(const K& key) {
        auto it = find(key);
        if (it == m_entries.end())
            return false;
        m_entries.erase(it);
        return true;
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(m_entries.size());
        for (const auto& e : m_entries)
            out.push_back(e.first);
        return out;
    }

    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }
    iterator begin() { return m_entries.begin(); }
    iterator end() { return m_entries.end(); }
    const_iterator find(const K& key) const {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->first == key)
                return it;
        return m_entries.end();
    }
    iterator find(const K& key) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->first == key)
                return it;
        return m_entries.end();
    }

    bool operator==(const OrderedMap& other) const { return m_entries == other.m_entries; }
    bool operator!=(const OrderedMap& other) const { return !(*this == other); }

private:
    std::vector<Entry> m_entries;
};

// Named options: a store, a device-settings map, a trigger map or an ordered change list.
using OptionMap = OrderedMap<QString, QVariant>;
// Marker and trace stores: number -> options (markers 0..11 then -1; traces -1 then 0..5).
using IndexedOptions = OrderedMap<int, OptionMap>;

Q_DECLARE_METATYPE(OptionMap)
Q_DECLARE_METATYPE(IndexedOptions)
