// norvane: hosts the AMR/AAC reader filter as a player would, to look at files, stream them,
// extract their frames, and register the module.
#include <CLI/CLI.hpp>
#include <exception>
#include <filesystem>
#include <iostream>

#include "tools/com_session.h"
#include "tools/commands.h"
#include "tools/standard_output.h"
#include "tools/start_time.h"
#include "tools/system.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace {

// Parses the command line with CLI11, runs the chosen command and turns its outcome into an exit
// status. The subcommands share one Arguments, which works because exactly one of them is accepted
// per run; RunCommandLine then copies the values into that command's own options. Exceptions
// derived from std::exception that a command throws are turned into a status there. Around this,
// main sets up standard output before parsing and flushes it at the end, and a failed flush
// overrides the command's status.
struct Arguments {
  std::string registry;
  std::string file;
  std::string module;
  std::string output;
  std::string start;
  bool json = false;
  double speed = 0;
  double seekEvery = 0;
};

void AddModuleOption(CLI::App* command, Arguments& args) {
  command->add_option("--module", args.module,
                      "Create the filter from this module file directly, not through the "
                      "registry");
}

// Answers the option itself because the caller needs its count after parsing, which StartArgument
// uses to tell whether --start was given.
CLI::Option* AddStartOption(CLI::App* command, Arguments& args) {
  const CLI::Validator time(
      [](std::string& text) -> std::string {
        // To CLI11 an empty string from a validator means the value is accepted; other text is the
        // error it reports. A bad time therefore ends as a usage error, before a command starts.
        if (ParseStartTime(text)) return {};
        return "\"" + PrintableText(text) +
               "\" is not a time: give seconds (12 or 12.5) or h:mm:ss(.fff), at most " +
               std::to_string(kLatestStartSeconds) + " s";
      },
      "TIME");
  return command
      ->add_option("--start", args.start,
                   "Seek to this media time before streaming: seconds (12.5) or h:mm:ss(.fff)")
      ->check(time);
}

// The count decides, not the time: "--start 0" gives a start of zero, while leaving the option out
// gives nullopt. The validator has already accepted the text during parsing.
std::optional<REFERENCE_TIME> StartArgument(const CLI::Option* option, const Arguments& args) {
  if (option->count() == 0) return std::nullopt;
  return ParseStartTime(args.start);
}

SourceOptions Source(const Arguments& args) {
  SourceOptions source;
  source.file = args.file;
  // An empty module must stay unset: HostedFilter::ForReader takes a path that is set, even an
  // empty one, as an order to bypass the registry.
  if (!args.module.empty()) source.module = args.module;
  return source;
}

std::optional<std::string> ModuleArgument(const Arguments& args) {
  return args.module.empty() ? std::nullopt : std::optional<std::string>(args.module);
}

// The tool's commands, as parsed from its arguments; answers the exit status.
int RunCommandLine(int argc, char** argv) {
  CLI::App app{"Hosts the Norvane AMR/AAC reader filter as a player would.", "norvane"};
  app.require_subcommand(1);
  // --registry may be given before or after the command.
  app.fallthrough();
  // CLI11 keeps references to these fields and fills them in during parse, so args has to outlive
  // the parsing. The same holds for beyondWalk and forSeconds below.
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
  // PositiveNumber rejects 0, so a speed of 0 can only mean that the option was not given.
  render->add_option("--speed", args.speed,
                     "Play through a clock at this many times real time (default: as fast as "
                     "it can)")
      ->check(CLI::PositiveNumber);
  render->add_flag("--json", args.json,
                   "Print one JSON object: wallSeconds, loadSeconds, firstSampleSeconds, frames, "
                   "bytes, durationExactSeconds, duration, lengthChanges, peakRssBytes, "
                   "maxSamplesHeld (and seekLatencyMs)");
  CLI::Option* seekEvery =
      render
          ->add_option("--seek-every", args.seekEvery,
                       "Seek to 50 random places this many seconds apart while playing, then "
                       "stop; prints each seek's latency")
          ->check(CLI::PositiveNumber);
  bool beyondWalk = false;
  // needs makes CLI11 refuse --beyond-walk when --seek-every is absent.
  render
      ->add_flag("--beyond-walk", beyondWalk,
                 "With --seek-every: seek only past the part of the file the filter has walked "
                 "so far, ending early once the walk is through")
      ->needs(seekEvery);
  double forSeconds = 0;
  CLI::Option* forOption =
      render
          ->add_option("--for", forSeconds,
                       "Stop after this many seconds of wall time, wherever the stream is")
          ->check(CLI::PositiveNumber);

  CLI::App* registerCommand =
      app.add_subcommand("register", "Run the module's DllRegisterServer");
  // The positional argument fills the same field that --module fills for other commands. Left out,
  // it stays empty and ModuleArgument answers nullopt.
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
    // A request for help also arrives as a ParseError. app.exit prints the fitting text and
    // answers 0 for help, which counts as success; a nonzero code becomes kExitUsage.
    return app.exit(error) == 0 ? kExitSuccess : kExitUsage;
  }

  try {
    if (!args.registry.empty()) {
      // Selected before COM starts and before a command can read the registry. A relative path is
      // resolved against the working directory now: from /home, "a/../reg" becomes "/home/reg".
      SelectRegistryFile(std::filesystem::absolute(args.registry).lexically_normal().string());
    }
    // Lives until the try block is left, so objects a command holds locally, its filter among
    // them, are destroyed before the COM session ends.
    ComSession com;
    // An App converts to true when its subcommand was parsed, so at most one of these branches is
    // taken.
    if (*info) return RunInfo({Source(args), args.json});
    if (*frames) return RunFrames({Source(args), StartArgument(framesStart, args), args.json});
    if (*extract) {
      return RunExtract({Source(args), args.output, StartArgument(extractStart, args)});
    }
    if (*render) {
      // The optional fields start as nullopt and are set only when their option was counted, so
      // the defaults of 0 never pass for a request.
      RenderOptions options{args.file, args.speed, args.json, std::nullopt, false, std::nullopt};
      if (seekEvery->count() > 0) options.seekEverySeconds = args.seekEvery;
      options.seekBeyondWalk = beyondWalk;
      if (forOption->count() > 0) options.forSeconds = forSeconds;
      return RunRender(options);
    }
    if (*registerCommand) return RunRegister(ModuleArgument(args));
    if (*unregisterCommand) return RunUnregister(ModuleArgument(args));
    if (*registry) return RunRegistry();
    // A successful parse has chosen one of the commands above, so this only completes the
    // function.
    return kExitUsage;
  } catch (const StandardOutputError&) {
    return kExitFailure;  // said once, by main
  } catch (const ToolError& error) {
    // Flushed first so that the lines already printed come before the message when both streams go
    // to the same place.
    std::cout.flush();
    std::cerr << "norvane: " << PrintableText(error.what()) << '\n';
    // A ToolError brings its own exit status; the general handler below always answers
    // kExitFailure.
    return error.ExitStatus();
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "norvane: " << PrintableText(error.what()) << '\n';
    return kExitFailure;
  }
}

}  // namespace

// Whatever the command, what it printed must have reached standard output: a write that
// failed ends the run with status 1 and a message, or quietly when the reader has gone.
int main(int argc, char** argv) {
  // Both calls come before RunCommandLine because parsing alone can already print, the help text
  // for one.
  IgnoreWriteSignals();
  InstallStandardOutput();
  const int status = RunCommandLine(argc, argv);
  if (!FlushStandardOutput()) {
    if (!StandardOutputClosed()) std::cerr << "norvane: " << StandardOutputFailure() << '\n';
    return kExitFailure;
  }
  return status;
}
