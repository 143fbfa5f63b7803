// The module's dynamic symbol table: it exports its four entry points and nothing else, so
// that no framework or standard-library symbol of it can bind to a host's, or a host's to it.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/formats/support/temp_file.h"
#include "tests/module/module_fixture.h"

namespace {

// The names of the symbols the file's .dynsym defines with global or weak binding.
std::vector<std::string> DefinedDynamicSymbols(const std::vector<uint8_t>& file) {
  std::vector<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > file.size()) {
    return names;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), file.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    for (size_t at = section.sh_offset + sizeof(Elf64_Sym);
         at + sizeof(Elf64_Sym) <= section.sh_offset + section.sh_size && at + sizeof(Elf64_Sym) <= file.size();
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF) continue;
      if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
      const size_t name = strings.sh_offset + symbol.st_name;
      if (name >= file.size()) continue;
      names.emplace_back(reinterpret_cast<const char*>(file.data() + name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ModuleExportsTest, TheModuleDefinesExactlyItsFourEntryPoints) {
  const std::vector<uint8_t> file = testing_support::ReadWholeFile(module_test::ModulePath());
  EXPECT_EQ(DefinedDynamicSymbols(file),
            (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                      "DllUnregisterServer"}));
}

TEST(ModuleExportsTest, TheLoaderFindsTheEntryPointsAndNoFrameworkName) {
  void* handle = dlopen(module_test::ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                           "DllUnregisterServer"}) {
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
  // The process entry and the framework's globals stay inside.
  for (const char* name : {"DllMain", "g_Templates", "g_cTemplates", "g_hInst"}) {
    EXPECT_EQ(dlsym(handle, name), nullptr) << name;
  }
  dlclose(handle);
}

}  // namespace
