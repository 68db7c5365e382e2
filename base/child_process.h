#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brontel::base {

// How a child process ended.
struct ExitStatus {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    int code = 0;  // the exit status, or the number of the signal that ended it

    bool success() const { return kind == Kind::exited && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// One child process started with posix_spawn. Its standard input is the null device or a pipe we
// write to; each output stream goes either to the null device or to a pipe. Piped output is read as
// it comes on a reader thread owned by the object, so a chatty child never blocks on a full pipe:
// each read (at most kReadChunkBytes) is handed to the stream's handler on that thread, or kept for
// take…() when the stream has no handler.
//
// Configure, then start once. isRunning, waitForExit and terminate may be called from any thread.
// Destroying the object stops reading; a child still running is left to run and is reaped in the
// background, so no zombie stays behind.
class ChildProcess {
  public:
    enum class Input { nullDevice, pipe };
    enum class Output { nullDevice, pipe };
    using ChunkHandler = std::function<void(std::string_view bytes)>;
    static constexpr size_t kReadChunkBytes = 65'536;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The file to run, by path (no search of PATH).
    void setExecutable(std::filesystem::path executable) { executable_ = std::move(executable); }
    // The arguments after the program's own name (which is the executable's path).
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // Entries "NAME=value". Without a call the child gets this process's environment.
    void setEnvironment(std::vector<std::string> environment) {
        environment_ = std::move(environment);
    }
    void setStandardInput(Input input) { inputMode_ = input; }
    void setStandardOutput(Output output, ChunkHandler handler = {});
    void setStandardError(Output output, ChunkHandler handler = {});

    const std::filesystem::path& executable() const { return executable_; }
    const std::vector<std::string>& arguments() const { return arguments_; }
    const std::optional<std::vector<std::string>>& environment() const { return environment_; }

    // A copy of this process's environment, and a way to add or replace one variable in such a
    // list.
    static std::vector<std::string> currentEnvironment();
    static void setVariable(std::vector<std::string>& environment, std::string_view name,
                            std::string_view value);

    // False when the child could not be started (missing or non-executable file, no resources).
    bool start();
    bool started() const { return pid_ > 0; }
    pid_t processId() const { return pid_; }

    // Writes all of `bytes` to a piped standard input; false once the child no longer reads it
    // (never raises SIGPIPE). closeInput() sends the end of the stream.
    bool writeInput(std::string_view bytes);
    void closeInput();

    // Does not block. Reaps the child once it has ended.
    bool isRunning();
    // Blocks until the child has ended. Its output may still be on the way: see waitForOutput.
    ExitStatus waitForExit();
    std::optional<ExitStatus> exitStatus() const;
    // Sends SIGTERM, unless the child has already ended and been reaped.
    void terminate();

    // True once every piped stream has reached its end and been delivered.
    bool outputComplete() const;
    // Blocks until outputComplete(). Never call it from a chunk handler.
    void waitForOutput();
    // The bytes kept so far from a piped stream without a handler.
    std::string takeStandardOutput();
    std::string takeStandardError();

  private:
    struct Stream {
        Output output = Output::nullDevice;
        ChunkHandler handler;
        int fd = -1;  // our reading end
        std::string kept;
    };
    void readLoop();
    void recordStatus(int waitStatus);

    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    std::optional<std::vector<std::string>> environment_;
    Stream out_, err_;
    Input inputMode_ = Input::nullDevice;
    std::mutex inputMutex_;
    int inputFd_ = -1;  // our writing end of standard input
    pid_t pid_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;  // tells the reader to stop early
    std::thread reader_;

    mutable std::mutex mutex_;  // guards what follows, and the kept bytes
    std::condition_variable readerCv_;
    bool reaped_ = false;
    std::optional<ExitStatus> status_;
    bool outputDone_ = true;
    bool readerFinished_ = false;
};

}  // namespace brontel::base
