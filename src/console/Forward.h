#pragma once

namespace hvn {

class ErrorReportInfo;
class ErrorReportTransport;
class ErrorReporter;
class SystemInfo;
struct ErrorReportFields;
struct RebasedTrace;

} // namespace hvn
