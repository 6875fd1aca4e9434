/*
 * Records the removal instead of performing it and reports it as "Would ..." lines. A PreviewScope
 * installs a ChangeRecorder over the platform that was installed and publishes it in g_preview.
 * Its destructor withdraws g_preview and reinstates the wrapped platform. ForgetPreviewChanges and
 * ReportPreview work only through g_preview, so outside a scope they do nothing. ReportPreview
 * filters the recorded changes through PreviewLines, writes them out and clears the recorder.
 */
#include "startup/preview.h"

#include <set>

#include "engine/removal_run.h"
#include "resource_ids.h"
#include "setup/format.h"
#include "setup/log.h"
#include "setup/paths.h"
#include "startup/strings.h"

namespace zp {
namespace {

// Not owned here: it points into the live PreviewScope and is null outside one.
ChangeRecorder* g_preview = nullptr;

using Kind = RecordedChange::Kind;

std::u16string Line(const RecordedChange& change) {
  const std::u16string& target = change.target;
  const std::u16string& detail = change.detail;
  // A registry view, when one was named, follows the key.
  const std::u16string view = detail.empty() ? u"" : Format(u" (%s)", detail);
  switch (change.kind) {
    case Kind::CreateKey: return Format(u"Would create registry key %s%s", target, view);
    case Kind::SetValue: return Format(u"Would set registry value %s\\%s", target, detail);
    case Kind::DeleteKey: return Format(u"Would delete registry key %s%s", target, view);
    case Kind::DeleteValue: return Format(u"Would delete registry value %s\\%s", target, detail);
    case Kind::SaveKey: return Format(u"Would save registry key %s to %s", target, detail);
    case Kind::SetAttributes: return Format(u"Would set the attributes of %s to %s", target, detail);
    case Kind::DeleteFile: return Format(u"Would delete file %s", target);
    case Kind::CreateFolder: return Format(u"Would create folder %s", target);
    case Kind::RemoveFolder: return Format(u"Would delete folder %s", target);
    case Kind::MoveFile: return Format(u"Would move %s to %s", target, detail);
    case Kind::CopyFile: return Format(u"Would copy %s to %s", target, detail);
    case Kind::DeleteAtRestart: return Format(u"Would schedule for deletion at restart %s", target);
    case Kind::MoveAtRestart:
      return Format(u"Would schedule for moving at restart %s to %s", target, detail);
    case Kind::WriteFile: return Format(u"Would write file %s", target);
    case Kind::WriteProfile: return Format(u"Would write %s of %s", detail, target);
    case Kind::CreateService: return Format(u"Would create service %s (%s)", target, detail);
    case Kind::StartService: return Format(u"Would start service %s", target);
    case Kind::StopService: return Format(u"Would stop service %s", target);
    case Kind::DeleteService: return Format(u"Would delete service %s", target);
    case Kind::RunProgram: return Format(u"Would run %s", target);
    case Kind::LoadLibrary: return Format(u"Would load %s", target);
    case Kind::CallExport: return Format(u"Would call %s", target);
    case Kind::ControlDevice: return Format(u"Would send control %s to %s", detail, target);
    case Kind::UninstallDriverPackage: return Format(u"Would uninstall driver package %s", target);
    case Kind::RemoveNetworkComponent: return Format(u"Would remove network component %s", target);
    case Kind::DeleteWmiInstance: return Format(u"Would delete WMI instance %s", target);
    case Kind::SetSecurity: return Format(u"Would change the security of %s", target);
    case Kind::PostMessage: return Format(u"Would post message %s to the window %s", detail, target);
    case Kind::Shutdown: return Format(u"Would restart Windows (%s)", target);
  }
  return {};
}

// Deletions whose targets make attribute changes of the same path redundant.
bool IsDeletion(Kind kind) {
  return kind == Kind::DeleteFile || kind == Kind::RemoveFolder || kind == Kind::DeleteAtRestart;
}

}  // namespace

PreviewScope::PreviewScope()
    : wrapped_(InstalledPlatform()), preview_(std::make_unique<ChangeRecorder>(wrapped_)) {
  // From here on, calls through the installed platform reach the recorder instead of the wrapped
  // backend.
  InstallPlatform(preview_->Facets());
  g_preview = preview_.get();
}

PreviewScope::~PreviewScope() {
  // g_preview is withdrawn before the wrapped platform comes back; the recorder itself is
  // destroyed only after this body.
  g_preview = nullptr;
  InstallPlatform(wrapped_);
}

void ForgetPreviewChanges() {
  if (g_preview) g_preview->ClearChanges();
}

std::vector<std::u16string> PreviewLines(const std::vector<RecordedChange>& changes) {
  // Gathered in a first pass so that an attribute change is dropped whether it comes before or
  // after the deletion: SetAttributes C:\a.txt then DeleteFile c:\A.TXT gives only the deletion
  // line.
  std::set<std::u16string> deleted;  // upper case
  for (const RecordedChange& change : changes)
    if (IsDeletion(change.kind)) deleted.insert(UpperCase(change.target));
  std::vector<std::u16string> lines;
  std::set<std::u16string> seen;
  for (const RecordedChange& change : changes) {
    if (change.kind == Kind::SetAttributes && deleted.count(UpperCase(change.target))) continue;
    std::u16string line = Line(change);
    // Lines are compared in upper case, and the first spelling is kept.
    if (seen.insert(UpperCase(line)).second) lines.push_back(std::move(line));
  }
  return lines;
}

void ReportPreview() {
  if (g_preview == nullptr) return;
  const std::vector<std::u16string> lines = PreviewLines(g_preview->Changes());
  // Cleared after the lines are built, so a later report lists only newer changes.
  g_preview->ClearChanges();
  // The intro line is written even when nothing was recorded.
  const std::u16string intro = LoadText(IDS_PREVIEW_INTRO);
  g_log.Add(intro, LOG_MIN, CAT_GENERAL);
  AppendProgress(intro);
  for (const std::u16string& line : lines) {
    g_log.Add(line, LOG_MIN, CAT_GENERAL);
    AppendProgress(line);
  }
}

}  // namespace zp
