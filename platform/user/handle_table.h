// The records the user room keeps by handle (menus, dialogs): found, put,
// and taken out when the object ends.
#ifndef VELDRUN_USER_HANDLE_TABLE_H
#define VELDRUN_USER_HANDLE_TABLE_H

#include <unordered_map>
#include <utility>

namespace vd::user {

// `Holder` owns a record (std::unique_ptr, or std::shared_ptr where a caller
// keeps the record alive across a call that may end it). Keep a table in a
// function-local `static auto *t = new HandleTable<...>()`: it then lives
// until the process ends, and no static destructor frees a record behind an
// object still in use at exit.
template <typename Handle, typename Holder> class HandleTable {
  public:
    // The holder of `h`'s record, or null for a handle not in the table.
    Holder *Find(Handle h) {
        auto it = records_.find(h);
        return it == records_.end() ? nullptr : &it->second;
    }
    void Put(Handle h, Holder record) { records_[h] = std::move(record); }
    void Erase(Handle h) { records_.erase(h); }
    // Removes `h` and hands its record over (an empty holder when none).
    Holder Take(Handle h) {
        auto it = records_.find(h);
        if (it == records_.end())
            return Holder();
        Holder record = std::move(it->second);
        records_.erase(it);
        return record;
    }

  private:
    std::unordered_map<Handle, Holder> records_;
};

} // namespace vd::user

#endif // VELDRUN_USER_HANDLE_TABLE_H
