#!/usr/bin/env python3
"""The application manifest inside velmar.exe, as Windows finds it: the
user's own rights without virtualization, the Windows versions it was made
for, its DPI awareness, and the current common controls for its boxes."""
import unittest
import xml.etree.ElementTree as ET

import winharness as h

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"

SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  # Vista
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # 10 and 11
}


class Manifest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        result = h.run_wine(h.WINPROBE_EXE, "manifest", h.windows_path(h.VELMAR_EXE), check=False)
        if result.returncode != 0:
            raise AssertionError(result.stdout.decode("utf-8", "replace"))
        cls.root = ET.fromstring(result.stdout)

    def test_runs_as_the_invoking_user(self):
        levels = self.root.findall(f".//{ASM_V3}requestedExecutionLevel")
        self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in levels], [("asInvoker", "false")])

    def test_names_every_windows_from_vista_on(self):
        found = {e.get("Id").lower() for e in self.root.iter(f"{COMPATIBILITY}supportedOS")}
        self.assertEqual(found, SUPPORTED_OS)

    def test_declares_dpi_awareness(self):
        settings = {e.tag: e.text.strip() for e in self.root.findall(f"./{ASM_V3}application/{ASM_V3}windowsSettings/*")}
        self.assertEqual(settings, {
            "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}dpiAware": "true/pm",
            "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}dpiAwareness": "PerMonitorV2",
        })

    def test_depends_on_common_controls_6(self):
        names = [(e.get("name"), e.get("version"), e.get("publicKeyToken"))
                 for e in self.root.findall(f".//{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")]
        self.assertEqual(names, [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")])


if __name__ == "__main__":
    h.check_environment()
    unittest.main()
