// Reads the resources of a program file as Windows sees them and prints
// them as lines for check_resources.py: the resource types and names, the
// images of each icon group, and the version resource with its string
// values in file order (UTF-8), then the application manifest as it is.
//
// Usage: resource_probe.exe PROGRAM
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

#pragma pack(push, 2)
// The 2-byte packing makes an entry 14 bytes, as it is in the resource. With default alignment the
// DWORD would pad the struct to 16, and each entry after the first would be read from the wrong
// place.
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
struct GroupIconHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// The length of -1 makes the call count the terminating NUL as well, hence bytes - 1. Text whose
// UTF-8 does not fit the buffer makes the call return 0 and comes out as an empty string.
std::string Narrow(const wchar_t* text) {
    char out[1024];
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return bytes > 0 ? std::string(out, bytes - 1) : std::string();
}

BOOL CALLBACK PrintName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR) {
    const unsigned typeId = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(type));
    // A resource name is either a number carried in the pointer or a real string, so this test has
    // to come before anything reads through it.
    if (IS_INTRESOURCE(name)) {
        std::printf("resource %u %u\n", typeId,
                    static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
    } else {
        std::printf("resource %u %s\n", typeId, Narrow(name).c_str());
    }
    if (typeId == 14) {  // RT_GROUP_ICON
        HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(14));
        const auto* header =
            static_cast<const GroupIconHeader*>(LockResource(LoadResource(module, found)));
        // The entries follow the 6-byte header directly: the first is at offset 6, the second at
        // 20.
        const auto* entries = reinterpret_cast<const GroupIconEntry*>(header + 1);
        for (WORD i = 0; i < header->count; ++i) {
            // A side of 0 stands for 256.
            std::printf("icon %u x %u, %u colours, %u planes, %u bits\n",
                        entries[i].width == 0 ? 256u : entries[i].width,
                        entries[i].height == 0 ? 256u : entries[i].height, entries[i].colorCount,
                        entries[i].planes, entries[i].bitCount);
        }
    }
    // FALSE would end the enumeration after this name.
    return TRUE;
}

BOOL CALLBACK PrintType(HMODULE module, LPWSTR type, LONG_PTR) {
    EnumResourceNamesW(module, type, &PrintName, 0);
    return TRUE;
}

// One node of a version resource: length, value length, type, key, value,
// children, each DWORD-aligned.
struct Node {
    // The pointers lead into the version data and own nothing, so a Node is good only while that
    // buffer lives.
    const BYTE* start;
    WORD length, valueLength, type;
    const wchar_t* key;
    const BYTE* value;
    const BYTE* children;
};

// Rounds up the offset from base, not the address: offset 38 gives 41 & ~3 = 40, and 40 stays 40.
const BYTE* Align(const BYTE* base, const BYTE* p) {
    return base + ((p - base + 3) & ~3);
}

// The key starts after three WORDs, at byte 6. For the root, VS_VERSION_INFO with its NUL takes 32
// bytes and ends at 38, so the value is at 40; its 52 bytes put the children at 92.
Node Read(const BYTE* base, const BYTE* p) {
    Node n;
    n.start = p;
    n.length = reinterpret_cast<const WORD*>(p)[0];
    n.valueLength = reinterpret_cast<const WORD*>(p)[1];
    n.type = reinterpret_cast<const WORD*>(p)[2];
    n.key = reinterpret_cast<const wchar_t*>(p + 6);
    const BYTE* after = reinterpret_cast<const BYTE*>(n.key + wcslen(n.key) + 1);
    n.value = Align(base, after);
    // A text node (type 1) counts its value in UTF-16 units, a binary one in bytes: a text length
    // of 5 is 10 bytes.
    const std::size_t valueBytes = n.type == 1 ? n.valueLength * 2u : n.valueLength;
    n.children = Align(base, n.value + valueBytes);
    return n;
}

template <class F>
void EachChild(const BYTE* base, const Node& node, F f) {
    for (const BYTE* p = node.children; p < node.start + node.length;) {
        const Node child = Read(base, p);
        // A zero length would leave p where it is and loop forever.
        if (child.length == 0) break;
        f(child);
        // A node's length leaves out the padding before its next sibling, so the step has to be
        // aligned.
        p = Align(base, child.start + child.length);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Mapped as data, the program's code is not run.
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return 1;
    EnumResourceTypesW(module, &PrintType, 0);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetFileVersionInfoA(argv[1], 0, size, data.data())) return 1;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize)) return 1;
    // Each DWORD holds two parts, the high word first: 0x00020005 prints as 2.5.
    std::printf("fileVersion %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf("productVersion %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
                LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                LOWORD(fixed->dwProductVersionLS));
    std::printf("fileFlagsMask 0x%lX\nfileFlags 0x%lX\nfileOS 0x%lX\nfileType 0x%lX\n",
                fixed->dwFileFlagsMask, fixed->dwFileFlags, fixed->dwFileOS, fixed->dwFileType);
    std::printf("fileSubtype 0x%lX\nfileDate %lu %lu\n", fixed->dwFileSubtype, fixed->dwFileDateMS,
                fixed->dwFileDateLS);

    const BYTE* base = data.data();
    const Node root = Read(base, base);
    // VerQueryValue needs a name known beforehand; walking the tree finds the strings under
    // whatever keys they have, in file order.
    EachChild(base, root, [&](const Node& part) {
        const std::string name = Narrow(part.key);
        if (name == "StringFileInfo") {
            EachChild(base, part, [&](const Node& table) {
                std::printf("block %s\n", Narrow(table.key).c_str());
                EachChild(base, table, [&](const Node& entry) {
                    std::string value;
                    // Without a value, entry.value points past this entry, perhaps into the next
                    // one, so it is not read and the line ends at the equals sign.
                    if (entry.valueLength > 0) {
                        value = Narrow(reinterpret_cast<const wchar_t*>(entry.value));
                    }
                    std::printf("value %s=%s\n", Narrow(entry.key).c_str(), value.c_str());
                });
            });
        } else if (name == "VarFileInfo") {
            EachChild(base, part, [&](const Node& var) {
                const WORD* pairs = reinterpret_cast<const WORD*>(var.value);
                // valueLength is in bytes here: 4 bytes are two WORDs and give one pair. A last
                // WORD without a partner is left out.
                for (WORD i = 0; i + 1 < var.valueLength / 2; i += 2) {
                    std::printf("translation 0x%04X 0x%04X\n", pairs[i], pairs[i + 1]);
                }
            });
        }
    });
    if (HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        std::printf("manifest\n");
        std::fwrite(LockResource(LoadResource(module, manifest)), 1,
                    SizeofResource(module, manifest), stdout);
        std::printf("\n");
    }
    return 0;
}
