// Sign-in and sign-out: the device-code dialogue with its QR code, and removing the credential.
#include <fmt/format.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/env.h"
#include "base/fs.h"
#include "base/fs_path.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "cmd/zu/account_messages.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/login_dialogue.h"
#include "cmd/zu/output.h"
#include "cmd/zu/prompt.h"
#include "cmd/zu/user_config_check.h"
#include "config/client_config.h"
#include "config/resolve.h"
#include "config/transport.h"
#include "login/client.h"
#include "login/fingerprint.h"
#include "login/store.h"
#include "login/verifycode.h"
#include "ptyx/color.h"
#include "ptyx/interrupt.h"
#include "ptyx/terminal.h"
#include "qr/render.h"

namespace zu::cmd {
namespace {

// Whole seconds, halves away from zero.
std::chrono::seconds RoundSeconds(std::chrono::nanoseconds d) {
  // For example, 1,500,000,000 ns becomes 1.5 and rounds to 2 s, while 2,400,000,000 ns rounds to
  // 2 s.
  return std::chrono::seconds(static_cast<int64_t>(std::llround(static_cast<double>(d.count()) / 1e9)));
}

// The gateway to remember: --gateway, else the one the user types on a terminal when none is
// configured; "" when one is configured already. Without a terminal a missing gateway is
// an error, since a sign-in without one leaves every command unable to start.
base::Result<std::string> SignInGateway(const CommandLine& line, const std::string& authUrl) {
  std::string gateway(base::TrimSpace(line.gateway));
  // The flag wins without a look at the configuration, so it can replace a gateway that is already
  // saved.
  if (!gateway.empty()) return gateway;
  // The empty string tells HandleDeviceLogin to leave the saved gateway as it is and to skip the
  // transport check for a new one.
  if (!config::ResolveClientConfig("", line.config, "").gateway.empty()) return std::string();
  if (!ptyx::IsTerminal(STDIN_FILENO)) return base::Fail(NoGatewaySentence(authUrl));
  Print(stdout, "vost-server 地址（如 wss://<host>/ws）：");
  auto answer = ReadAnswer(STDIN_FILENO);
  // A failed read is treated like a blank answer: both end in the missing-gateway error.
  gateway = answer ? std::string(base::TrimSpace(*answer)) : std::string();
  if (gateway.empty()) return base::Fail(NoGatewaySentence(authUrl));
  return gateway;
}

}  // namespace

// The leading carriage return makes each call overwrite the previous line on a terminal. The two
// times are rounded separately, so they may add up to a second more than the lifetime: 0.5 s into
// 600 s shows 1 s waited and 600 s (10 minutes) left.
std::string ProgressLine(std::chrono::nanoseconds elapsed, std::chrono::seconds lifetime) {
  auto remaining = std::chrono::nanoseconds(lifetime) - elapsed;
  // Polling may run slightly past the lifetime; without the clamp the line would show a negative
  // time.
  if (remaining < std::chrono::nanoseconds::zero()) remaining = std::chrono::nanoseconds::zero();
  return fmt::format("\r等待扫码确认… 已等待 {}，剩余 {} ", base::FormatDuration(RoundSeconds(elapsed)),
                     base::FormatDuration(RoundSeconds(remaining)));
}

std::string ResolveAuthUrl(const CommandLine& line) {
  std::string url = config::FirstNonEmpty({line.authUrl, base::Getenv("ZU_AUTH_URL"), base::Getenv("DREL_AUTH_URL")});
  if (!url.empty()) return url;
  // The file is read only when the flag and both variables gave nothing. One that does not load
  // yields "", which HandleDeviceLogin reports as a missing URL.
  const std::string path = line.config.empty() ? config::DefaultClientConfigPath() : line.config;
  auto cfg = config::LoadClientConfig(path);
  if (!cfg) return "";
  return std::string(base::TrimSpace(cfg->authUrl));
}

// Runs after the grant has arrived but before it is saved, so a refusal, a failed read or a
// missing terminal leaves no new credential on disk. The account is printed even with `assumeYes`,
// which skips only the question.
base::Status ConfirmApprover(bool assumeYes, const login::Grant& grant, int inFd) {
  Print(stdout,
        fmt::format("\n本次授权账号：{}（{}）\n", grant.user.nickname.empty() ? "未提供昵称" : grant.user.nickname,
                    grant.user.id.empty() ? "未知 ID" : grant.user.id));
  if (assumeYes) return {};
  if (!ptyx::IsTerminal(inFd)) return base::Fail("非交互终端无法确认授权账号；确认无误后加 --yes 重新运行");
  Print(stdout, "确认是本人操作？[Y/n] ");
  auto answer = ReadAnswer(inFd);
  if (!answer) return base::Fail(base::Error::Wrap("读取确认失败：", answer.error()));
  // Plain Enter accepts, as the capital Y in the prompt promises; an answer that is neither blank
  // nor a yes cancels.
  if (base::TrimSpace(*answer).empty() || IsYes(*answer)) return {};
  return base::Fail("已取消：授权账号与本人不符。二维码可能已被他人获取，请重新登录");
}

// Settles everything that can fail locally first, then requests a device code, shows it, polls
// until it is approved, confirms the account and only then writes the credential and the
// configuration.
base::Status HandleDeviceLogin(const CommandLine& line) {
  if (auto st = CheckUserConfig(line.config.empty() ? config::DefaultClientConfigPath() : line.config); !st) return st;
  const std::string authUrl = ResolveAuthUrl(line);
  if (authUrl.empty()) {
    return base::Fail(
        "missing auth service URL\n\nRun once:\n  zu login --auth-url https://<host>/auth\nor set ZU_AUTH_URL.");
  }
  // Both questions are settled before the scan: a sign-in that could not be completed
  // here must not use up the user's approval.
  auto gateway = SignInGateway(line, authUrl);
  if (!gateway) return base::Fail(gateway.error());
  if (!line.yes && !ptyx::IsTerminal(STDIN_FILENO)) {
    return base::Fail("非交互终端无法确认授权账号；确认无误后加 --yes 重新运行");
  }
  auto dir = login::DefaultDir();
  if (!dir) return base::Fail(dir.error());
  // The identity is sent with the code request, shown in the dialogue and stored in the
  // credential, where the next sign-in compares it.
  auto identity = login::LoadOrCreateIdentity(*dir);
  if (!identity) return base::Fail(base::Error::Wrap("device identity: ", identity.error()));
  auto authPath = login::DefaultAuthPath();
  if (!authPath) return base::Fail(authPath.error());
  // Only a notice: a changed fingerprint does not stop the sign-in, and nothing is said when no
  // earlier credential loads or it recorded no fingerprint.
  if (auto prev = login::LoadAuth(*authPath);
      prev && !prev->device.fingerprint.empty() && prev->device.fingerprint != identity->fingerprint) {
    Print(stdout, fmt::format("提示：上次登录设备为 {}，本次为 {}。\n", prev->device.name, identity->Describe()));
  }
  const bool insecure = config::AllowInsecure(line.insecure);
  // Both addresses are checked before the first request to the sign-in service, so a gateway that
  // would be refused cannot waste an approval.
  if (auto st = config::CheckTransport(authUrl, insecure); !st) return base::Fail(st.error());
  if (!gateway->empty()) {
    if (auto st = config::CheckTransport(*gateway, insecure); !st) return base::Fail(st.error());
  }
  auto client = login::New(authUrl);
  if (!client) return base::Fail(client.error());

  const base::Context ctx = base::Context::Background().WithCancel();
  // Must stay in scope during Start and Poll, so that an interrupt cancels `ctx` and the sign-in
  // ends with its own message.
  ptyx::InterruptCancels interrupts(ctx);

  auto code = client->Start(ctx, identity->name, identity->fingerprint);
  if (!code) {
    // A cancelled request also comes back as an error, so the context is asked first; otherwise an
    // interrupt would read as a network failure.
    if (ctx.Done()) return base::Fail("已取消登录");
    return base::Fail(code.error());
  }
  if (!line.noQr) {
    auto drawing = qr::RenderWith(code->verificationUriComplete, ptyx::ColorAllowed(STDOUT_FILENO));
    if (drawing) {
      Print(stdout, *drawing + "\n");
    } else {
      // A failed drawing does not end the sign-in, since the dialogue below prints the same link.
      Print(stderr, fmt::format("（二维码渲染失败，请手动打开链接：{}）\n", drawing.error().Text()));
    }
  }
  const std::chrono::seconds lifetime = code->Expiry();
  std::string dialogue = "请用微信扫码，或在电脑浏览器打开下面的链接后用手机微信扫码完成登录。\n";
  dialogue += fmt::format("  链接：{}\n", code->verificationUriComplete);
  dialogue += fmt::format("  授权码：{}\n", code->userCode);
  // Computed here from the user code rather than taken from a separate field of the response, so
  // the user can compare it with the page.
  dialogue += fmt::format("  核对码：{}（授权页会显示同一串，务必比对）\n", login::VerificationCode(code->userCode));
  dialogue += fmt::format("  有效期：{}\n", base::FormatDuration(lifetime));
  dialogue += fmt::format("  本次设备：{}\n", identity->Describe());
  dialogue += "提示：若在手机微信里打开链接后页面又出现二维码，请在电脑浏览器打开该链接再扫码。\n";
  Print(stdout, dialogue);

  // Progress goes to standard error, which keeps the repeated lines out of redirected standard
  // output.
  auto grant = client->Poll(
      ctx, [&](std::chrono::nanoseconds elapsed) { Print(stderr, ProgressLine(elapsed, lifetime)); }, *code);
  // A terminal gets the progress line erased; a log gets it ended.
  Print(stderr, ptyx::IsTerminal(STDERR_FILENO) ? "\r\033[2K" : "\n");
  if (!grant) {
    if (grant.error().Is(base::kCanceled)) return base::Fail("已取消登录");
    // "expired_token" is the device flow's code for an approval that came too late; it is turned
    // into advice to start again, and other errors pass through unchanged.
    if (const auto* e = grant.error().As<login::Error>(); e != nullptr && e->code == "expired_token") {
      return base::Fail("二维码已过期，请重新运行 zu login");
    }
    return base::Fail(grant.error());
  }
  if (auto st = ConfirmApprover(line.yes, *grant, STDIN_FILENO); !st) return st;

  login::AuthFile auth;
  auth.sessionToken = grant->sessionToken;
  auth.user = grant->user;
  auth.expiresAt = grant->expiresAt;
  auth.expiresOffset = grant->expiresOffset;
  auth.apiBase = grant->apiBase;
  auth.device = {identity->name, identity->fingerprint};
  // The credential goes first because it is what the sign-in is for: failing to write it fails the
  // command, while failing to write the configuration below is only a warning.
  if (auto st = login::SaveAuth(*authPath, auth); !st) return st;

  const std::string cfgPath = line.config.empty() ? config::DefaultWriteClientConfigPath() : line.config;
  // Starts from the configuration already at that path, so settings other than the gateway and the
  // sign-in address carry over; defaults are used when none loads.
  config::ClientConfig cfg = config::LoadClientConfig(cfgPath).value_or(config::ClientConfig{});
  if (!gateway->empty()) cfg.gateway = *gateway;
  cfg.authUrl = authUrl;
  if (auto st = config::SaveClientConfig(cfg, cfgPath); !st) {
    Print(stderr, fmt::format("警告：无法保存 auth_url 到配置：{}\n", st.error().Text()));
  }
  Print(stdout, fmt::format("登录成功：{}，会话有效期至 {}。\n",
                            grant->user.nickname.empty() ? "你的微信账号" : grant->user.nickname,
                            base::FormatLocal(auth.expiresAt, "%Y-%m-%d %H:%M:%S")));
  Print(stdout, fmt::format("凭证已保存到 {}（0600）。\n", *authPath));
  return {};
}

// Works on local files only and sends nothing to the sign-in service or the gateway.
base::Status HandleLogout() {
  std::vector<std::string> candidates;
  auto authPath = login::DefaultAuthPath();
  if (!authPath) return base::Fail(authPath.error());
  auto tokenPath = login::DefaultTokenPath();
  if (!tokenPath) return base::Fail(tokenPath.error());
  candidates = {*authPath, *tokenPath};
  const std::string home = base::HomeDir();
  // The older folder is cleared only when neither variable names a home; with either one set, the
  // files under ~/.drel are left alone.
  if (base::Getenv("ZU_HOME").empty() && base::Getenv("DREL_HOME").empty() && !home.empty()) {
    candidates.push_back(base::JoinPath(home, ".drel/auth.json"));
    candidates.push_back(base::JoinPath(home, ".drel/token.json"));
  }
  bool any = false;
  // Stops at the first file that cannot be removed; those deleted before it stay deleted. A path
  // listed twice does no harm, as the second removal finds nothing.
  for (const auto& path : candidates) {
    // The link itself, never its target; a missing file is no error.
    std::error_code ec;
    if (std::filesystem::remove(base::FsPath(path), ec)) any = true;
    if (ec) return base::Fail(base::PathError("remove", path, ec.value()));
  }
  Print(stdout, any ? "已删除本地登录凭证。下次运行 `zu login` 需重新扫码。\n" : "本地没有登录凭证，无需退出。\n");
  return {};
}

}  // namespace zu::cmd
