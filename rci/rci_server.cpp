#include "rci/rci_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/command_codes.h"
#include "framework/dispatcher_tool.h"
#include "framework/log.h"
#include "framework/stat_interp.h"
#include "framework/thread.h"
#include "platform/platform.h"
#include "platform/socket_io.h"
#include "rci/chunk_stop.h"
#include "rci/common_commands.h"
#include "rci/completion.h"
#include "rci/lua_interp.h"
#include "rci/lua_state.h"
#include "rci/rci_client.h"

namespace {

std::atomic<int> g_startCount{0};
int g_listenFd = -1;
std::atomic<int> g_port{0};
std::atomic<int> g_clientFd{-1};
std::atomic<bool> g_stopping{false};
pthread_t g_serverThread{};
std::atomic<bool> g_serverStarted{false};

// Waiting clients queue in the listen backlog and are served in turn.
constexpr int kListenBacklog = 64;

// The development interpreter of the peer's lines (their thread only).
bool g_collecting = false;
std::string g_luaBuff;
size_t g_luaBuffCapacity = 0;
constexpr size_t kLuaBuffStep = 512;

// The dispatch script, one line each.
const char* const kDispatchScript[] = {
    "function cmdfind(cstr)",
    "   for i,v in ipairs(RciTable) do",
    "      if string.lower(v[1]) == cstr then return RciTable[i][2] end",
    "   end",
    "   for i,v in ipairs(ScriptTable) do",
    "      if string.lower(v[1]) == cstr then return ScriptTable[i][2] end",
    "   end",
    "   return nil",
    "end",
    "",
    "function main_interp_development (tempcmd)",
    "      lookup = cmdfind(string.lower(tempcmd))",
    "      if not lookup then",
    "         io.write(\"Invalid RCI command: \", string.lower(tempcmd), \".  Please try again.\\n\")",
    "      else",
    "         RciResult = lookup()",
    "         RciArgs = {}",
    "         if RciResult then",
    "           print(RciResult)",
    "           return RciResult",
    "         end",
    "      end",
    "end",
    "",
    "function main_interp_silent (tempcmd)",
    "      lookup = cmdfind(string.lower(tempcmd))",
    "      if lookup then RciResult = lookup() end",
    "      RciArgs = {}",
    "end",
    "",
    "main_interp = main_interp_silent",
    "",
};

bool SendAll(int fd, const std::string& bytes) {
  return platform::SendAll(fd, bytes.data(), bytes.size()) == bytes.size();
}

// A load error that only says the chunk ended too soon.
bool IncompleteChunk(lua_State* L, int status) {
  if (status != LUA_ERRSYNTAX) return false;
  const char* message = lua_tostring(L, -1);
  if (message == nullptr) return false;
  const char* eof = std::strstr(message, "'<eof>'");
  return eof != nullptr && eof == message + std::strlen(message) - 7;
}

void MakeFolder(const std::string& fixedPath) {
  std::string path = platform::RootPath(fixedPath);
  // Parents first (the root folder of a simulated instrument starts empty).
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

void MakeLink(const std::string& target, const std::string& link) {
  symlink(platform::RootPath(target).c_str(), platform::RootPath(link).c_str());
}

void SendToPeer(uint32_t replyCode, const std::string& text) {
  DISPATCHERTOOL tool(1);
  tool.SendMsg_1string(replyCode, text.c_str());
}

// The reply of a chunk: the text of RciResult and a line feed, when it has one.
int ReadRciResult(lua_State* L) {
  auto* reply = static_cast<std::string*>(lua_touserdata(L, 1));
  lua_getglobal(L, "RciResult");
  if (lua_isstring(L, -1)) {
    *reply = lua_tostring(L, -1);
    *reply += "\n";
  }
  return 0;
}

void ServeClient(int fd) {
  char buffer[kRciReadMax + 1];
  // Every connection starts in silent mode; the mode is set with the first
  // chunk, so a client that goes without sending one never waits for the
  // interpreter.
  bool first = true;
  for (;;) {
    ssize_t n = read(fd, buffer, kRciReadMax);
    if (n < 0 && errno == EINTR) continue;
    if (n > kRciReadMax - 1 || n < 0) {
      ERR_PRINT("PppcRciServerTask read len err %d\n", static_cast<int>(n));
      return;
    }
    if (n == 0) return;
    buffer[n] = '\0';
    std::string reply;
    int result;
    {
      std::lock_guard<std::recursive_mutex> lock(LuaLock());
      if (first && g_LuaState != nullptr) RunLuaChunk(g_LuaState, "main_interp = main_interp_silent");
      first = false;
      ClientChunks owner(fd);  // the chunk ends when this client goes away
      result = ExecuteRciLine(buffer, &reply, g_LuaState);
    }
    if (result != 0) continue;
    // Reply and prompt in one write.
    if (!SendAll(fd, reply + kRciPrompt)) return;
  }
}

}  // namespace

std::string RciBanner() { return std::string(LuaHeaderText()) + "\n" + kRciPrompt; }

int RciServerPort() { return g_port.load(); }

int rci_init() {
  InterpServerInit();
  return 0;
}

// The address the server binds: the option's, else on the simulated
// instrument the loopback address (the port gives a full interpreter to
// whoever reaches it), on the board all addresses.
static std::string RciBindAddress() {
  const platform::Settings& settings = platform::GetSettings();
  if (!settings.rciBindAddress.empty()) return settings.rciBindAddress;
  return platform::IsSimulated() ? "127.0.0.1" : "";
}

int InterpServerInit() {
  int count = g_startCount.fetch_add(1) + 1;
  if (count > 1) {
    std::printf("InterpServerInit Server already running %d\n", count);
    return -1;
  }
  // A stale "RciServer" file: in the working folder on the board (root /),
  // else in the engine's root folder, never in whatever folder started it.
  unlink(platform::RootPath("RciServer").c_str());
  const platform::Settings& settings = platform::GetSettings();
  const std::string bindAddress = RciBindAddress();
  g_listenFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(settings.rciPort));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  bool addressOk = bindAddress.empty() || inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) == 1;
  int one = 1;
  if (g_listenFd >= 0) setsockopt(g_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int result = 0;
  if (g_listenFd < 0 || !addressOk || bind(g_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(g_listenFd, kListenBacklog) != 0) {
    // Only the server is missing: the thread still makes the interpreter
    // state for the peer's lines.
    std::printf("InterpServerInit cannot listen on %s port %d: %s\n",
                bindAddress.empty() ? "all addresses" : bindAddress.c_str(), settings.rciPort,
                addressOk ? std::strerror(errno) : "bad address");
    if (g_listenFd >= 0) close(g_listenFd);
    g_listenFd = -1;
    result = -1;
  } else {
    socklen_t len = sizeof addr;
    getsockname(g_listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    g_port = ntohs(addr.sin_port);
    std::printf("RCI server listening on port %d\n", g_port.load());
  }
  if (StartThread(&g_serverThread, PppcRciServerTask, nullptr, kPriorityService) != 0)
    ERR_PRINT("ASSERT err, %s:%d\n", "InterpServerInit", 655);
  else
    g_serverStarted = true;
  return result;
}

void rci_shutdown() {
  if (!g_serverStarted) return;
  g_stopping = true;
  StopAllChunks();  // a running chunk ends, whatever it does
  AbandonNeedSemWaits();
  // Release a scripting query waiting for the peer's answer text.
  sem_post(&g_LuaReplySemA);
  sem_post(&g_LuaReplySemB);
  if (g_listenFd >= 0) shutdown(g_listenFd, SHUT_RDWR);
  int client = g_clientFd.load();
  if (client >= 0) shutdown(client, SHUT_RDWR);
  {
    GatePassForStop pass(GATE_RCI_SERVER);  // a server held at its gate sees the stop
    pthread_join(g_serverThread, nullptr);  // it installs the line handlers
  }
  g_serverStarted = false;
  RemoveRciLineHandlers();
  if (g_listenFd >= 0) close(g_listenFd);
  g_listenFd = -1;
  std::lock_guard<std::recursive_mutex> lock(LuaLock());
  if (g_LuaState != nullptr) lua_close(g_LuaState);
  g_LuaState = nullptr;
}

void* PppcRciServerTask(void*) {
  {
    std::lock_guard<std::recursive_mutex> lock(LuaLock());
    g_LuaState = CreateLuaState();
    if (g_LuaState == nullptr) {
      ERR_PRINT("Cannot create Lua state: not enough memory\n");
      return nullptr;
    }
    WriteInterpreterScript();
    InitNeedSemSem();
    ResetLuaReplySemA();
    RunLuaFile(g_LuaState, platform::RootPath(kInterpreterScript));
  }
  // The peer's lines kept so far run from now on.
  SetRciLineHandlers({RunRciSilent, RunRciDevelopment, RunRciDevelopmentExit, ResetLuaState});
  if (g_listenFd < 0) return nullptr;  // no server: the port could not be listened on
  while (!g_stopping && WaitWhileStopped(GATE_RCI_SERVER)) {
    TRACE_PRINT("PppcRciServerTask server waiting on %d, err %d\n", g_port.load(), 0);
    int fd = accept(g_listenFd, nullptr, nullptr);
    if (fd < 0) {
      if (g_stopping) break;
      if (errno != EINTR) usleep(100000);  // never spin on a failing accept
      continue;
    }
    g_clientFd = fd;
    if (g_stopping) {  // shutdown came between the accept and the line above
      g_clientFd = -1;
      close(fd);
      break;
    }
    ClientAccepted(fd);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    TRACE_PRINT("PppcRciServerTask connection accepted\n");
    // The banner waits on nothing: not on the interpreter, which a peer's line
    // may hold for long. A client that closed while it queued gets it into
    // a closed socket and costs one read.
    if (SendAll(fd, RciBanner())) ServeClient(fd);
    g_clientFd = -1;
    ClientClosed(fd);
    close(fd);
  }
  return nullptr;
}

int WriteInterpreterScript() {
  for (const char* folder : {"/opt/kova/Lua", "/opt/kova/Lua/Screen", "/opt/kova/Lua/Scripts",
                             "/opt/kova/Lua/Results", "/var"})
    MakeFolder(folder);
  MakeLink("/opt/kova/Lua/Screen", "/var/Screen");
  MakeLink("/opt/kova/Lua/Scripts", "/var/Scripts");
  MakeLink("/opt/kova/Lua/Results", "/var/Results");
  std::string path = platform::RootPath(kInterpreterScript);
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) {
    ERR_PRINT("WriteInterpreterScript cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  for (const char* line : kDispatchScript) std::fprintf(f, "%s\n", line);
  std::fflush(f);
  int ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok ? 0 : -1;
}

int ExecuteRciLine(const char* line, std::string* reply, lua_State* L) {
  std::lock_guard<std::recursive_mutex> lock(LuaLock());
  size_t length = std::strlen(line);
  if (length > static_cast<size_t>(kRciLineMax)) {
    std::printf("InterpCmd len err %d, %s\n", static_cast<int>(length), line);
    return -1;
  }
  reply->clear();
  if (L == nullptr) return 0;
  RunLuaChunk(L, "RciResult = nil");
  std::string copy(line);
  int status = luaL_loadstring(L, copy.c_str());
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    lua_pop(L, 1);
    return 0;
  }
  // Protected: a chunk may leave the globals with a metatable that raises, or
  // the memory bound reached, and an error outside any protected call would
  // end the process.
  const int top = lua_gettop(L);
  lua_cpcall(L, ReadRciResult, reply);
  lua_settop(L, top);
  return 0;
}

int InterpretLine(const char* line, std::string* reply, lua_State* L) {
  std::lock_guard<std::recursive_mutex> lock(LuaLock());
  size_t length = std::strlen(line);
  if (length > static_cast<size_t>(kRciDevelopmentLineMax)) {
    std::printf("InterpCmd len err %d, %s\n", static_cast<int>(length), line);
    return -1;
  }
  if (L == nullptr) {
    *reply = "> ";
    return 0;
  }
  std::string copy(line);
  int status;
  if (!g_collecting) {
    status = luaL_loadstring(L, copy.c_str());
    if (IncompleteChunk(L, status)) {
      lua_pop(L, 1);
      g_collecting = true;
      g_luaBuffCapacity = kLuaBuffStep;
      g_luaBuff = copy;
      if (!g_luaBuff.empty() && g_luaBuff.back() == '\n') g_luaBuff.pop_back();
      *reply = ">> ";
      return 0;
    }
  } else {
    // Without its line end (LF or CR LF), an RCI statement is closed with a
    // ';' so that the next line is not read as more of its path.
    if (!copy.empty() && copy.back() == '\n') copy.pop_back();
    if (!copy.empty() && copy.back() == '\r') copy.pop_back();
    if (!copy.empty() && (copy[0] == ':' || copy[0] == '*') && copy.back() != ';') copy += ';';
    while (g_luaBuff.size() + 1 + copy.size() + 1 > g_luaBuffCapacity) {
      TRACE_PRINT("Growing LUAbuff.\n");
      g_luaBuffCapacity += kLuaBuffStep;
    }
    g_luaBuff += "\n";
    g_luaBuff += copy;
    status = luaL_loadstring(L, g_luaBuff.c_str());
    if (IncompleteChunk(L, status)) {
      lua_pop(L, 1);
      *reply = ">> ";
      return 0;
    }
  }
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  g_collecting = false;
  g_luaBuff.clear();
  g_luaBuffCapacity = 0;
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    *reply = std::string(message != nullptr ? message : "") + "\n>";
    lua_pop(L, 1);
  } else {
    *reply = "> ";
  }
  return 0;
}

void RunRciSilent(uint32_t replyCode, const char* line) {
  std::lock_guard<std::recursive_mutex> lock(LuaLock());
  if (g_LuaState == nullptr) return;
  RunLuaChunk(g_LuaState, "main_interp = main_interp_silent");
  if (line[0] != ':' && line[0] != '*') return;
  std::string reply;
  if (ExecuteRciLine(line, &reply, g_LuaState) != 0) return;
  SendToPeer(replyCode, reply);
}

static void RunDevelopment(uint32_t replyCode, const char* line, bool exitAfter) {
  std::lock_guard<std::recursive_mutex> lock(LuaLock());
  if (g_LuaState == nullptr) return;
  RunLuaChunk(g_LuaState, "main_interp = main_interp_development");
  std::string reply;
  if (InterpretLine(line, &reply, g_LuaState) != 0) return;
  if (exitAfter) RunLuaChunk(g_LuaState, ":scripting:exit");
  SendToPeer(replyCode, reply);
}

void RunRciDevelopment(uint32_t replyCode, const char* line) { RunDevelopment(replyCode, line, false); }
void RunRciDevelopmentExit(uint32_t replyCode, const char* line) { RunDevelopment(replyCode, line, true); }

void ResetLuaState() {
  std::lock_guard<std::recursive_mutex> lock(LuaLock());
  TRACE_PRINT("Closing Lua State L\n");
  if (g_LuaState != nullptr) lua_close(g_LuaState);
  g_LuaState = nullptr;
  TRACE_PRINT("Opening new Lua State\n");
  g_LuaState = CreateLuaState();
  if (g_LuaState == nullptr) {
    ERR_PRINT("Cannot create Lua state: not enough memory\n");
    return;
  }
  RunLuaFile(g_LuaState, platform::RootPath(kInterpreterScript));
  TRACE_PRINT("Done reopening new lua state\n");
}

void CleanRciLine(char* text, size_t limit) {
  size_t length = std::strlen(text);
  size_t at = length < limit ? length : limit;
  if (at > 0 && text[at - 1] == '\n') {
    text[at - 1] = '\0';
    if (at > 1 && text[at - 2] == '\r') text[at - 2] = '\0';
  }
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}
