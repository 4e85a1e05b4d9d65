/*
 * Builds the manual page as one roff string and prints it. Fixed text frames two sections
 * generated from the command and option tables, so a new table entry appears on the page without
 * an edit here. Table text passes through one of two escaping helpers, one for prose and one for
 * words the user types, while the fixed text is already roff and is appended as it stands. The
 * pieces are joined without separators, so each has to end with a newline for the next macro to
 * start its own line.
 */
#include "cmd/zu/manpage.h"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "base/strings.h"
#include "cmd/zu/command_table.h"
#include "cmd/zu/output.h"
#include "cmd/zu/usage.h"

namespace zu::cmd {
namespace {

// Text set in roff: a backslash is written "\e", and a line must not begin with a
// control character. Dashes stay hyphens; RoffName is for what the user types.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The backslash is roff's escape character; left alone, it would swallow the character after
    // it.
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  // "\&" prints nothing but makes the control character ordinary text: ".zu.json is read" becomes
  // "\&.zu.json is read" instead of an unknown request. Only the first character of the whole text
  // is checked, so table text must not start a later line with a dot or an apostrophe.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// A command or option as typed: its dashes are minus signs, so it can be copied from the page.
std::string RoffName(std::string_view text) {
  // Has no guard for a leading dot, because callers always put a font escape in front of the
  // result. "no-qr" comes out as "no\-qr".
  std::string out;
  for (char c : text) {
    if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

// The result begins with a space, so it can be appended straight to the command names. Square
// brackets mark an operand that may be left out; the shell names have none.
std::string OperandText(Operand operand) {
  switch (operand) {
    case Operand::kSessionId:
      return " [\\fIsession-id\\fR]";
    case Operand::kShell:
      return " \\fBbash\\fR|\\fBzsh\\fR|\\fBfish\\fR";
    case Operand::kCommand:
      return " [\\fIcommand\\fR]";
    // Leaves the switch for the empty string below. With no default label, compilers can warn when
    // a new Operand value is not handled here.
    case Operand::kNone:
      break;
  }
  return "";
}

// Writes one tagged paragraph per listed command, in table order: names and operand as the tag,
// then the summary, details and the options particular to it.
std::string CommandsSection() {
  std::string s = ".SH COMMANDS\n";
  for (const Command& c : Commands()) {
    // Commands that are not listed stay usable but are kept off the page.
    if (!IsListed(c)) continue;
    std::string names;
    bool alsoBare = false;
    for (std::string_view w : c.words) {
      // An empty word in the table means the command also runs when none is typed. It cannot be
      // printed as a name, so it is remembered and becomes a sentence below.
      if (w.empty()) {
        alsoBare = true;
        continue;
      }
      // Tests the text built so far rather than the loop position, so a skipped empty word leaves
      // no stray comma: "ls" and "sessions" give "ls, sessions" in bold.
      if (!names.empty()) names += ", ";
      names += "\\fB" + RoffName(w) + "\\fR";
    }
    // .TP takes the single line after it as the tag and what follows as the indented body, so
    // names and operand must share one line. The full stop is added here; a summary that ended in
    // one would show two.
    s += ".TP\n" + names + OperandText(c.operand) + "\n" + Roff(c.summary) + ".\n";
    if (alsoBare) s += "This is what \\fBzu\\fR does when no command is given.\n";
    if (!c.details.empty()) s += Roff(c.details) + "\n";
    std::vector<std::string> taken;
    for (const Option* o : OptionsOf(c)) {
      // Options accepted everywhere are left to the OPTIONS section instead of being repeated
      // under each command. An empty summary hides an option here just as it does there.
      if (!IsEverywhere(*o) && !o->summary.empty()) taken.push_back("\\fB\\-\\-" + RoffName(o->name) + "\\fR");
    }
    // Roff fills consecutive lines into one paragraph; .br puts the option list on a line of its
    // own.
    if (!taken.empty()) s += ".br\nOptions: " + base::Join(taken, ", ") + ".\n";
  }
  return s;
}

// Describes each option once, whichever commands take it. Its opening lines are written as
// finished roff, so their dashes are escaped by hand.
std::string OptionsSection() {
  std::string s = ".SH OPTIONS\n";
  s += "A value is given as the next argument, or joined to a long option with \"=\" "
       "(\\fB\\-\\-gateway=wss://host/ws\\fR).\nA switch is on when it is given alone.\n";
  for (const Option& o : Options()) {
    // An option without a summary is left undocumented on purpose of the table: clearing the
    // summary is how an entry is hidden.
    if (o.summary.empty()) continue;
    std::string spelled;
    // The short form is printed as the table has it, so its dash must be part of the entry: "-w"
    // becomes "\-w, " in bold. The long name is stored bare and gets its two dashes on the next
    // line.
    if (!o.shortForm.empty()) spelled = "\\fB" + RoffName(o.shortForm) + "\\fR, ";
    spelled += "\\fB\\-\\-" + RoffName(o.name) + "\\fR";
    // An option with no placeholder is shown by name alone, which is how a switch looks on the
    // page.
    if (!o.placeholder.empty()) spelled += " \\fI" + Roff(o.placeholder) + "\\fR";
    s += ".TP\n" + spelled + "\n" + Roff(o.summary) + ".\n";
  }
  return s;
}

// Raw strings keep roff's backslashes single, unlike the ordinary literals above. Text added here
// must be escaped by hand, and macros must start in the first column. A closing parenthesis
// directly followed by a double quote would end the literal.
constexpr std::string_view kHead = R"(.SH NAME
zu \- command-line client of a hosted coding agent
.SH SYNOPSIS
.B zu
.RI [ options ]
.br
.B zu
.I command
.RI [ options ]
.RI [ argument ]
.SH DESCRIPTION
.B zu
shows a coding agent that runs in a session on a gateway (vost-server): as a terminal
view, as a line chat, or over the Agent Client Protocol for an IDE.
It runs the agent's tool calls (Read, Write, Edit, Glob, Grep, Bash) on this machine,
inside one workspace folder that they cannot leave.
Sign-in uses a device code, drawn as a QR code to scan with WeChat.
.PP
The first argument is the command when it does not begin with "\-";
without one, zu starts a terminal session in the current directory.
Options may follow in any order.
)";

constexpr std::string_view kTail = R"(.SH JSON OUTPUT
With \fB\-\-json\fR, \fBls\fR and \fBstatus\fR print one JSON document on standard
output instead of text, for scripts and editors.
Keys are in snake_case and keep their names and their order; later versions may add
keys at the end of an object.
Errors go to standard error with the same exit status as without \fB\-\-json\fR, and
then nothing is written to standard output.
No token is ever printed.
.PP
\fB\-\-json\fR \fIfields\fR (or \fB\-\-json=\fR\fIfields\fR) keeps only the comma-separated
fields named, in the order below: for \fBls\fR the keys of each session, for
\fBstatus\fR the keys of the document (\fBzu ls \-\-json session_id,mode\fR).
A field that does not exist is an error (exit status 2) that lists those that do.
.PP
\fBzu ls \-\-json\fR prints an object with one key:
.TP
.B sessions
an array of the active sessions, in the gateway's order; each is an object with
.B session_id
(what \fBkill\fR takes),
.BR user_id ,
.BR account_id ,
.B mode
(texts),
.B clients
(a number),
.B runner_connected
and
.B runtime_connected
(true or false) and
.B created_at
(a text, as the gateway gives it).
.PP
\fBzu status \-\-json\fR prints an object with these keys:
.TP
.B config
an object: \fBpath\fR, the configuration file in force, and \fBsource\fR, which kind
of file it is: "user_file", "project_file" (found in the project, never used, only
warned about) or "server_file" (the gateway's own file, from which the gateway was
discovered).
.TP
.B gateway
an object: \fBurl\fR, the gateway's address, and \fBonline\fR, true when its health
check answered.
.TP
.B signed_in
true when a credential is saved and has not expired.
.TP
.B user
an object with the signed-in user's \fBid\fR and \fBnickname\fR, or null.
.TP
.B expires_at
when the credential expires, in RFC 3339 in UTC, or null when nobody is signed in or
no expiry is known.
.TP
.B sessions
the array \fBls\fR prints, or null when the gateway is offline or nobody is signed in.
.TP
.B sandbox
an object: \fBmode\fR ("auto", "strict" or "off", or null when the setting is none of
them), \fBconfined\fR (true when Bash commands run in the sandbox), \fBreason\fR (why
they are not, or null) and \fBsummary\fR (the text form's "sandbox:" line).
.TP
.B backups
an object: \fBdir\fR (where the copies of files the agent replaced are kept, one folder
per session) and \fBbytes\fR (what they hold together; the oldest go first past 1 GiB),
or null when zu has no state folder.
.SH ENVIRONMENT
A variable set to blanks counts as unset. Each ZU_ variable but ZU_SANDBOX has an
older name beginning with DREL_, read when the ZU_ one is unset.
.TP
.B ZU_HOME
The folder for the configuration and the credentials, instead of \fI~/.zu\fR.
.TP
.B ZU_CONFIG
The user configuration file, instead of \fIconfig.json\fR in that folder.
.TP
.B ZU_GATEWAY
The gateway's address; \fB\-\-gateway\fR wins over it, and it wins over the
configuration file.
.TP
.B ZU_AUTH_URL
The sign-in service for \fBlogin\fR, when \fB\-\-auth\-url\fR is not given.
.TP
.B ZU_INSECURE
"1" or "true" allows plaintext http:// and ws:// to other machines, as
\fB\-\-insecure\fR does.
.TP
.B ZU_SANDBOX
"auto", "strict" or "off": how the agent's Bash commands run, when \fB\-\-sandbox\fR is
not given; it wins over the configuration file. \fBauto\fR runs them in a bubblewrap
sandbox when it works and otherwise as they are, with one warning per session;
\fBstrict\fR refuses them when there is no sandbox; \fBoff\fR never uses one.
.TP
.B VOST_SERVER_CONFIG
The gateway's own configuration file, read to find a gateway on this machine when
none is configured (default \fI~/.vost-saas/server.json\fR).
.TP
.B NO_COLOR
When set and not empty, nothing is coloured: the QR code is drawn in the terminal's
own colours and the agent's thinking is not dimmed.
Output that does not go to a terminal is never coloured.
.TP
.BR http_proxy ", " https_proxy ", " HTTP_PROXY ", " no_proxy
Proxies for the HTTP requests to the gateway and the sign-in service.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
Certificate authorities to trust instead of the system's.
.PP
The agent's shell commands run without the variables whose names begin with ZU_,
DREL_, VOST_, ANTHROPIC_ or CLAUDE_CODE_, without SSH_AUTH_SOCK, GPG_AGENT_INFO,
DBUS_SESSION_BUS_ADDRESS, DISPLAY, WAYLAND_DISPLAY and XAUTHORITY, and without the
variables whose names hold TOKEN, SECRET, PASSWORD, PASSWD or CREDENTIAL or end in _KEY,
unless "sandbox_env_allow" names them.
.SH FILES
.TP
.I ~/.zu/config.json
The user configuration: "gateway" and "auth_url", saved by \fBlogin\fR; "sandbox"
("auto", "strict" or "off", as \fBZU_SANDBOX\fR), "sandbox_network" (false: the agent's
commands get no network), "sandbox_writable" (a list of places besides the workspace
that they may write, "~/" allowed; none by default), "sandbox_hidden" (more places they
must not see), "sandbox_env_allow" (variables passed although their names look secret)
and "sandbox_git_writable" (true: .git/hooks, .git/config and .git/info/attributes may
be written by commands and by the Write and Edit tools). A project's file can set none
of these.
A file that does not decode is an error naming it, never read as empty.
.TP
.I ~/.zu/auth.json
The sign-in credential, readable by its owner only; \fBlogout\fR removes it.
.TP
.I ~/.zu/device.json
This machine's name and fingerprint, shown to the user who approves a sign-in.
.TP
.I ~/.zu/sessions/
One owner-only file per session started on this machine, with its tokens, so that a
front-end can return to it.
.TP
.IR .zu.json ", " .drel.json
A configuration file in the project, looked for from the workspace up to the
repository's root or the home folder. A project may not send zu to another server or
hand it credentials, so none of its settings is used; zu warns about those it sets.
.TP
.I ~/.vost-saas/server.json
The gateway's own configuration file, for a gateway on this machine.
.TP
.I ~/.drel/
The folder of an older version; its \fIconfig.json\fR and \fIauth.json\fR are read
when \fI~/.zu\fR has none and no ZU_HOME, ZU_CONFIG or their DREL_ names are set.
.SH EXIT STATUS
.TP
.B 0
Success, also for \fB\-\-help\fR and \fB\-\-version\fR, and for \fBstatus\fR when the
gateway is offline or nobody is signed in (it says so).
.TP
.B 1
Any error; the reason is printed on standard error after "zu: ".
.TP
.B 2
The command line was not understood: an option or a word the command does not take, or
an option without its value. The message names the command's help.
.TP
.B 3
The account cannot be used now: the gateway refused it for its state (disabled, over its
quota, payment due, and the like) or no longer accepts its sign-in; the same for every command.
.SH EXAMPLES
.nf
zu login \-\-auth\-url https://host/auth \-\-gateway wss://host/ws
zu
zu \-w ~/project chat
zu ls \-\-json session_id | jq \-r '.sessions[].session_id'
zu help kill
source <(zu completion bash)
.fi
.SH SEE ALSO
.BR bwrap (1),
.BR jq (1),
.BR bash (1),
.BR zsh (1),
.BR fish (1)
)";

}  // namespace

// The .TH line must come first, since it sets up the man macros' header and footer. Its empty
// third argument is the date, so the output does not change from one day's build to the next.
std::string ManPage() {
  std::string s = fmt::format(".TH ZU 1 \"\" \"zu {}\" \"User Commands\"\n", kVersion);
  // Appended rather than formatted, so braces in the fixed text, as in a JSON sample, need no
  // doubling.
  s += kHead;
  s += CommandsSection();
  s += OptionsSection();
  s += kTail;
  return s;
}

// Takes nothing from the invocation and writes the bare page to standard output, where a build
// step can redirect it to a file.
base::Status HandleManPage(const Invocation&) {
  Print(stdout, ManPage());
  return {};
}

}  // namespace zu::cmd
