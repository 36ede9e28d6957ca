import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// The one window: header, divider, then the preview and the control column.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1280
    height: 800
    minimumWidth: 940
    minimumHeight: 620
    visible: true
    title: "VESK TOLV"
    color: Theme.bg

    // The platform controls (sliders, fields, menus, scroll bars) follow the
    // theme through the palette.
    palette {
        window: Theme.bg
        windowText: Theme.fg
        base: Theme.panel
        alternateBase: Theme.bg
        text: Theme.fg
        button: Theme.panel
        buttonText: Theme.fg
        brightText: Theme.fg
        highlight: Theme.fg
        highlightedText: Theme.bg
        light: Theme.panel
        midlight: Theme.panel
        mid: Theme.hair
        dark: Theme.hair
        shadow: Theme.hair
        placeholderText: Theme.dim
        toolTipBase: Theme.panel
        toolTipText: Theme.fg
        link: Theme.fg
    }

    // The theme singleton, for tools and tests that tune it.
    readonly property QtObject theme: Theme
    readonly property alias headerView: headerBar
    readonly property alias previewView: previewArea
    readonly property alias columnView: controlColumn

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Header {
            id: headerBar
            objectName: "header"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
        }
        Rectangle {
            objectName: "divider"
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.hair
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            PreviewArea {
                id: previewArea
                objectName: "previewArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            Rectangle {
                objectName: "rule"
                Layout.preferredWidth: 1
                Layout.fillHeight: true
                color: Theme.hair
            }
            ControlColumn {
                id: controlColumn
                objectName: "controlColumn"
                Layout.preferredWidth: 370
                Layout.minimumWidth: 370
                Layout.maximumWidth: 370
                Layout.fillHeight: true
            }
        }
    }
}
