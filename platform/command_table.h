// Command tables: which member function handles which control id.
//
// Each class that handles commands has a table of its own entries and a
// link to its base class's table. A command is looked up in the most derived
// table first, then in the base tables in turn, so a derived entry hides a
// base entry for the same id. Tables are constant data, built at compile
// time; a handler takes no arguments and returns nothing.
#pragma once

// Only windows take commands.
class CWnd;

template <class T>
struct Command {
    int id;
    void (T::*handler)();
};

struct CommandTable {
    const CommandTable* base;
    // Runs this level's handler for `id` on `target`; false when this
    // level has no entry for it.
    bool (*run)(CWnd& target, int id);
};

// The `run` function of a table level whose entries are `*entries` (a
// pointer to the array: Clang 14 cannot compile a reference to it here).
template <class T, const auto* entries>
bool RunCommand(CWnd& target, int id) {
    for (const Command<T>& command : *entries) {
        if (command.id == id) {
            (static_cast<T&>(target).*command.handler)();
            return true;
        }
    }
    return false;
}

// Looks `id` up from `table` down to the last base; gives false when no
// level handles it.
inline bool DispatchCommand(const CommandTable* table, CWnd& target, int id) {
    for (; table != nullptr; table = table->base) {
        if (table->run(target, id)) return true;
    }
    return false;
}
