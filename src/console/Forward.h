#pragma once

namespace hvn {

class ClientConsole;
class ClientConsoleHost;
class ErrorReportInfo;
class ErrorReportTransport;
class ErrorReporter;
class SystemInfo;
struct ErrorReportFields;
struct RebasedTrace;

} // namespace hvn
