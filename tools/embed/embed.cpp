// Writes a C++ source that holds the given files as byte arrays:
//   zindelor-embed OUT.cpp NAME=PATH...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.cpp NAME=PATH...\n", argv[0]);
        return 2;
    }
    std::string out =
        "// Generated at build time from the files in assets/.\n#include \"assets/embedded.h\"\n\n"
        "namespace assets {\nnamespace {\n";
    std::string table;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "bad argument: %s\n", argv[i]);
            return 2;
        }
        std::ifstream in(arg.substr(eq + 1), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", arg.substr(eq + 1).c_str());
            return 1;
        }
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string id = "kData" + std::to_string(i);
        out += "const unsigned char " + id + "[] = {";
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            if (k % 24 == 0) {
                out.push_back('\n');
            }
            out.append(std::to_string(bytes[k]));
            out.push_back(',');
        }
        out += bytes.empty() ? "0};\n" : "\n};\n";
        table += "    {\"" + arg.substr(0, eq) + "\", " + id + ", " + std::to_string(bytes.size()) + "},\n";
    }
    out +=
        "struct Entry {\n    std::string_view name;\n    const unsigned char* data;\n    std::size_t size;\n};\n"
        "const Entry kEntries[] = {\n" +
        table +
        "};\n}  // namespace\n\n"
        "std::span<const std::uint8_t> Embedded(std::string_view name) {\n"
        "    for (const Entry& e : kEntries) {\n"
        "        if (e.name == name) {\n"
        "            return {e.data, e.size};\n"
        "        }\n"
        "    }\n"
        "    return {};\n"
        "}\n\n}  // namespace assets\n";
    std::FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
