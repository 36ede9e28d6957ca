import QtQuick
import QtQuick.Layouts
import VeskTolv

// PROJECT: open a saved project document and export its render. Each
// button runs one model operation with its own file panel and status line.
SectionBody {
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "project.open"; text: "Open project"; onClicked: Vesk.openProject() }
        TolvButton {
            objectName: "project.exportRender"
            visible: Vesk.projectOpen
            text: "Export render"
            onClicked: Vesk.exportProjectPNG()
        }
    }
    SectionNote {
        objectName: "project.line"
        baseSize: 9
        text: Vesk.projectLine
    }
}
