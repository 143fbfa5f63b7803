// norvane: hosts the AMR/AAC reader filter as a player would, to look at files, stream them,
// extract their frames, and register the module.
#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <iostream>

#include "tools/com_session.h"
#include "tools/commands.h"
#include "tools/system.h"
#include "tools/tool_error.h"

namespace {

// The longest start accepted, in seconds: far beyond any file, and small enough that the
// media time in 100-ns units fits its 64 bits.
constexpr double kLatestStart = 1e9;

struct Arguments {
  std::string registry;
  std::string file;
  std::string module;
  std::string output;
  double start = 0;
  bool json = false;
  double speed = 0;
  double seekEvery = 0;
};

void AddModuleOption(CLI::App* command, Arguments& args) {
  command->add_option("--module", args.module,
                      "Create the filter from this module file directly, not through the "
                      "registry");
}

CLI::Option* AddStartOption(CLI::App* command, Arguments& args) {
  return command
      ->add_option("--start", args.start, "Seek to this media time (seconds) before streaming")
      ->check(CLI::Range(0.0, kLatestStart));
}

SourceOptions Source(const Arguments& args) {
  SourceOptions source;
  source.file = args.file;
  if (!args.module.empty()) source.module = args.module;
  return source;
}

std::optional<std::string> ModuleArgument(const Arguments& args) {
  return args.module.empty() ? std::nullopt : std::optional<std::string>(args.module);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Hosts the Norvane AMR/AAC reader filter as a player would.", "norvane"};
  app.require_subcommand(1);
  // --registry may be given before or after the command.
  app.fallthrough();
  Arguments args;
  app.add_option("--registry", args.registry,
                 "The registry file to use (else $NORVANE_REGISTRY, else the default)");

  CLI::App* info = app.add_subcommand(
      "info", "Print format, bit rate, duration, channels, sampling rate and media type");
  info->add_option("file", args.file, "An AMR or AAC file")->required();
  info->add_flag("--json", args.json, "Print one JSON object");
  AddModuleOption(info, args);

  CLI::App* frames = app.add_subcommand(
      "frames", "Stream the file and print every segment, sample and end of stream");
  frames->add_option("file", args.file, "An AMR or AAC file")->required();
  CLI::Option* framesStart = AddStartOption(frames, args);
  frames->add_flag("--json", args.json, "Print one JSON object per line");
  AddModuleOption(frames, args);

  CLI::App* extract = app.add_subcommand(
      "extract", "Write the delivered frames to a file of the same format");
  extract->add_option("file", args.file, "An AMR or AAC file")->required();
  extract->add_option("-o,--output", args.output, "The file to write")->required();
  CLI::Option* extractStart = AddStartOption(extract, args);
  AddModuleOption(extract, args);

  CLI::App* render = app.add_subcommand(
      "render", "Play the file through the filter registered for its extension");
  render->add_option("file", args.file, "An AMR or AAC file")->required();
  render->add_option("--speed", args.speed,
                     "Play through a clock at this many times real time (default: as fast as "
                     "it can)")
      ->check(CLI::PositiveNumber);
  render->add_flag("--json", args.json,
                   "Print one JSON object: wallSeconds, frames, bytes, peakRssBytes, "
                   "maxSamplesHeld (and seekLatencyMs)");
  CLI::Option* seekEvery =
      render
          ->add_option("--seek-every", args.seekEvery,
                       "Seek to 50 random places this many seconds apart while playing, then "
                       "stop; prints each seek's latency")
          ->check(CLI::PositiveNumber);

  CLI::App* registerCommand =
      app.add_subcommand("register", "Run the module's DllRegisterServer");
  registerCommand->add_option("module", args.module, "The module (default: the one beside "
                                                     "this tool)");
  CLI::App* unregisterCommand =
      app.add_subcommand("unregister", "Run the module's DllUnregisterServer");
  unregisterCommand->add_option("module", args.module, "The module (default: the one beside "
                                                       "this tool)");
  CLI::App* registry =
      app.add_subcommand("registry", "Print what the registry holds for the filter");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // A word that names no command is left over; say so rather than that one is missing.
    if (app.get_subcommands().empty() && !app.remaining().empty() &&
        dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
      std::cerr << "norvane: \"" << app.remaining().front()
                << "\" is not a command; run norvane --help for the list\n";
      return kExitUsage;
    }
    return app.exit(error) == 0 ? kExitSuccess : kExitUsage;
  }

  try {
    if (!args.registry.empty()) {
      SelectRegistryFile(std::filesystem::absolute(args.registry).lexically_normal().string());
    }
    ComSession com;
    if (*info) return RunInfo({Source(args), args.json});
    if (*frames) {
      std::optional<double> start;
      if (framesStart->count() > 0) start = args.start;
      return RunFrames({Source(args), start, args.json});
    }
    if (*extract) {
      std::optional<double> start;
      if (extractStart->count() > 0) start = args.start;
      return RunExtract({Source(args), args.output, start});
    }
    if (*render) {
      RenderOptions options{args.file, args.speed, args.json, std::nullopt};
      if (seekEvery->count() > 0) options.seekEverySeconds = args.seekEvery;
      return RunRender(options);
    }
    if (*registerCommand) return RunRegister(ModuleArgument(args));
    if (*unregisterCommand) return RunUnregister(ModuleArgument(args));
    if (*registry) return RunRegistry();
    return kExitUsage;
  } catch (const ToolError& error) {
    std::cout.flush();
    std::cerr << "norvane: " << error.what() << '\n';
    return error.ExitStatus();
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "norvane: " << error.what() << '\n';
    return kExitFailure;
  }
}
