/*
 * Declares the console's classes and structs by name alone, so a header that holds just pointers
 * or references to them need not include their definitions; code that creates one or reaches its
 * members still must.
 */
#pragma once

namespace hvn {

class CheckboxBase;
class ClientConsole;
class ClientConsoleHost;
class ConnectionOverlay;
class ConnectionStatusSource;
class DiskCacheOverlay;
class DiskCacheStatistics;
class ErrorReportInfo;
class ErrorReportTransport;
class ErrorReporter;
class FpsOverlay;
class MemoryOverlay;
class Overlay;
class OverlayGraph;
class OverlayManager;
class SystemInfo;
class Widget;
class WidgetButton;
class WidgetCheckbox;
class WidgetContainer;
class WidgetEventQueue;
class WidgetLabel;
class WidgetList;
class WidgetPanel;
class WidgetSlider;
struct ErrorReportFields;
struct RebasedTrace;
struct WidgetEvent;

} // namespace hvn
