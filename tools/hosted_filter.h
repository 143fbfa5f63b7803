// HostedFilter: a source filter made the way a host makes one, together with what must stay
// loaded while it lives: either through COM from the registry, or straight from a module file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/module_library.h"
#include "tools/source_filter.h"

class HostedFilter {
 public:
  // The reader's class: through CoCreateInstance when the registry names a server for it,
  // else from `modulePath` (or the module beside the tool) loaded directly. A given
  // `modulePath` is always used directly.
  static std::unique_ptr<HostedFilter> ForReader(const std::optional<std::string>& modulePath);
  // What a graph builder picks for `file`: the class that "Media Type\Extensions\.<ext>"
  // names under "Source Filter", created with CoCreateInstance. A ToolError saying how to
  // register when nothing is registered.
  static std::unique_ptr<HostedFilter> ForExtension(const std::string& file);

  // Destroys the filter, then lets its module go.
  ~HostedFilter();
  HostedFilter(const HostedFilter&) = delete;
  HostedFilter& operator=(const HostedFilter&) = delete;

  SourceFilter& Source() { return *source_; }
  // Where the filter came from, for messages.
  const std::string& Origin() const { return origin_; }

 private:
  HostedFilter() = default;

  std::unique_ptr<ModuleLibrary> library_;  // a module loaded directly; null through COM
  std::unique_ptr<SourceFilter> source_;
  std::string origin_;
};
