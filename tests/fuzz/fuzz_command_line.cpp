// The command-line parser: the bytes are the arguments after "blobgauge measure", separated by
// NUL bytes. They are parsed and resolved into settings and a pipeline is made from them; nothing
// is read or written (inputs are not expanded, plug-ins not loaded).
#define BLOBGAUGE_NO_MAIN
#include "main.cpp"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"blobgauge", "measure"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty()) args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());

    using namespace blobgauge;
    CLI::App app("fuzz", "blobgauge");
    app.require_subcommand(1);
    CommandLine cl;
    AddMeasureOptions(*app.add_subcommand("measure", ""), cl);
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Error&) {
        return 0;
    }
    try {
        Resolve(cl);
        OutputFormat(cl.format, false);
        if (!cl.shard.empty()) ParseShard(cl.shard);
        cl.job.settings.pluginFolder.reset();
        tqpipe::Pipeline pipeline(cl.job.settings);
    } catch (const UsageError&) {
    } catch (const DataError&) {
    }
    return 0;
}
