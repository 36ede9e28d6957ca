import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// LUT LAB: fit a cube from the active recipe or a photo pair, load one,
// compare every recipe, read the fit report and its chart patches, and
// shape the cube with a matrix, a gamma and tone curves. Everything is the
// model's; controls call its lab operations on the user's action.
SectionBody {
    id: body
    readonly property var report: Vesk.labReport
    readonly property bool hasReport: report !== undefined && report !== null
    readonly property var patches: hasReport && report.patches ? report.patches : []
    readonly property bool hasCube: Vesk.labCubeText !== undefined && Vesk.labCubeText !== null
    readonly property bool hasScope: Vesk.labScope !== undefined && Vesk.labScope !== null
    readonly property bool custom: Vesk.labMatrixID === "custom"
    readonly property var channelNames: ["R", "G", "B"]

    component Caption: Text {
        property real baseSize: 8
        textFormat: Text.PlainText
        font.pointSize: Theme.pt(baseSize)
        color: Theme.dim
        maximumLineCount: 1
        verticalAlignment: Text.AlignVCenter
    }

    // 1. Status.
    SectionNote {
        objectName: "lab.status"
        baseSize: 9
        text: Vesk.labStatus
    }

    // 2. Fit row.
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "lab.fit"; text: "Fit LUT"; primary: true; onClicked: Vesk.fitCurrentLook() }
        Seg {
            objectName: "lab.size"
            options: [{ title: "17³", on: Vesk.labSize === 17 }, { title: "33³", on: Vesk.labSize === 33 }]
            onPicked: index => Vesk.labSize = index === 0 ? 17 : 33
        }
    }

    // 3. Source row.
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        TolvButton { objectName: "lab.fitPhotos"; text: "Fit from photos…"; onClicked: Vesk.fitFromPhotoPair() }
        TolvButton { objectName: "lab.loadCube"; text: "Load .cube…"; onClicked: Vesk.loadLabCube() }
    }

    // 4. Compare.
    TolvButton {
        objectName: "lab.compare"
        text: Vesk.labCompareBusy ? "Comparing…" : "Compare 42 recipes"
        onClicked: Vesk.compareRecipes()
    }

    // 5. Comparison block.
    ColumnLayout {
        objectName: "lab.compareBlock"
        visible: compareRows.count > 0
        Layout.fillWidth: true
        spacing: 8
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: compareList.implicitHeight + 12
            color: Qt.rgba(Theme.bg.r, Theme.bg.g, Theme.bg.b, 0.5)
            border.width: 0.5
            border.color: Theme.hair
            ColumnLayout {
                id: compareList
                anchors.fill: parent
                anchors.margins: 6
                spacing: 2
                Repeater {
                    id: compareRows
                    model: Vesk.labCompare
                    delegate: RowLayout {
                        required property var model
                        objectName: "compare." + model.id
                        Layout.fillWidth: true
                        spacing: 6
                        Caption {
                            Layout.fillWidth: true
                            text: parent.model.name
                            color: Theme.fg
                            elide: Text.ElideRight
                        }
                        Caption {
                            objectName: "compareValues"
                            text: LabFormat.meanMax(parent.model.meanDE2000, parent.model.maxDE2000)
                        }
                    }
                }
            }
        }
        Caption {
            baseSize: 7.5
            text: "17³ fit per recipe · mean / max ΔE2000 · best first"
        }
        TolvButton {
            objectName: "lab.exportCompare"
            text: "Export " + compareRows.count + " .cube…"
            onClicked: Vesk.exportLabCompareCubes()
        }
    }

    // 6. Smoothness for later fits.
    ParamRow {
        objectName: "lab.smooth"
        label: "SMOOTH"
        from: 0.01
        to: 0.25
        format: Tolv.Plain
        value: Vesk.labSmoothness
        onMoved: v => Vesk.labSmoothness = v
    }

    // 7. Report block.
    ColumnLayout {
        objectName: "lab.reportBlock"
        visible: body.hasReport
        Layout.fillWidth: true
        spacing: 8
        Caption {
            objectName: "lab.reportLine"
            baseSize: 9
            text: body.hasReport ? LabFormat.reportLine(body.report) : ""
        }
        Caption {
            objectName: "lab.patchHeading"
            visible: body.patches.length > 0
            text: "24 PATCHES · target | fitted"
            font.letterSpacing: 1.2
        }
        GridLayout {
            objectName: "lab.patchGrid"
            visible: body.patches.length > 0
            Layout.fillWidth: true
            columns: 4
            columnSpacing: 4
            rowSpacing: 5
            Repeater {
                model: body.patches
                delegate: ColumnLayout {
                    id: cell
                    required property var modelData
                    objectName: "patch." + modelData.id
                    readonly property bool close: Number(modelData.de2000) < 1.5
                    Layout.fillWidth: true
                    Layout.minimumWidth: 10
                    Layout.preferredWidth: 10
                    spacing: 2
                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 14
                        Row {
                            anchors.fill: parent
                            Rectangle {
                                objectName: "target"
                                width: parent.width / 2
                                height: parent.height
                                color: LabFormat.labRGB(cell.modelData.target)
                            }
                            Rectangle {
                                objectName: "fitted"
                                width: parent.width - parent.width / 2
                                height: parent.height
                                color: LabFormat.labRGB(cell.modelData.fitted)
                            }
                        }
                        Rectangle {
                            anchors.fill: parent
                            color: "transparent"
                            border.width: 0.5
                            border.color: Theme.hair
                        }
                    }
                    Text {
                        objectName: "patchDE"
                        text: LabFormat.fixed(Number(cell.modelData.de2000), 1)
                        textFormat: Text.PlainText
                        font.pointSize: Theme.pt(8)
                        color: cell.close ? Theme.dim : Theme.fg
                    }
                    HoverHandler { id: hover }
                    ToolTip {
                        visible: hover.hovered
                        delay: 600
                        text: LabFormat.patchHelp(cell.modelData)
                        contentItem: Text {
                            text: LabFormat.patchHelp(cell.modelData)
                            textFormat: Text.PlainText
                            font.pointSize: Theme.pt(9)
                            color: Theme.fg
                            wrapMode: Text.Wrap
                        }
                        background: Rectangle { color: Theme.panel; border.width: 1; border.color: Theme.hair }
                    }
                    Accessible.role: Accessible.Graphic
                    Accessible.name: LabFormat.patchHelp(modelData)
                }
            }
        }
    }

    // 8. Shaping block.
    ColumnLayout {
        objectName: "lab.shaping"
        visible: body.hasCube
        Layout.fillWidth: true
        spacing: 8

        // a. Matrix and gamma.
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Caption { text: "MATRIX"; font.letterSpacing: 0.8; Layout.preferredWidth: 48 }
            Rectangle {
                id: menuFace
                objectName: "lab.matrixMenu"
                Layout.preferredWidth: 86
                implicitHeight: faceRow.implicitHeight + 8
                color: Theme.panel
                border.width: 1
                border.color: Theme.hair
                RowLayout {
                    id: faceRow
                    anchors.fill: parent
                    anchors.leftMargin: 7
                    anchors.rightMargin: 7
                    anchors.topMargin: 4
                    anchors.bottomMargin: 4
                    Text {
                        objectName: "lab.matrixFace"
                        text: Vesk.labMatrixID.toUpperCase()
                        textFormat: Text.PlainText
                        font.pointSize: Theme.pt(8)
                        font.weight: Font.Medium
                        color: Theme.fg
                    }
                    Item { Layout.fillWidth: true }
                    Caption { text: "▾" }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: matrixMenu.popup(menuFace, 0, menuFace.height)
                }
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "MATRIX " + Vesk.labMatrixID.toUpperCase()
                Menu {
                    id: matrixMenu
                    objectName: "lab.matrixPopup"
                    Instantiator {
                        model: LabFormat.matrixPresets
                        delegate: MenuItem {
                            required property var modelData
                            objectName: "matrix." + modelData.id
                            text: modelData.name
                            onTriggered: Vesk.setLabMatrix(modelData.id)
                        }
                        onObjectAdded: (index, object) => matrixMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => matrixMenu.removeItem(object)
                    }
                    MenuSeparator {}
                    MenuItem {
                        objectName: "matrix.custom"
                        text: "CUSTOM"
                        onTriggered: Vesk.setLabMatrix("custom")
                    }
                }
            }
            Caption { text: "Y-GAM"; font.letterSpacing: 0.8 }
            Slider {
                id: gammaSlider
                objectName: "lab.gamma"
                Layout.fillWidth: true
                from: 0.5
                to: 2
                stepSize: 0
                live: true
                onMoved: Vesk.setLabGamma(value)
                Accessible.name: "Y-GAM"
                Binding on value {
                    value: Vesk.labGamma
                    when: !gammaSlider.pressed
                    restoreMode: Binding.RestoreNone
                }
            }
            Caption {
                objectName: "lab.gammaText"
                Layout.preferredWidth: 30
                horizontalAlignment: Text.AlignRight
                text: LabFormat.fixed(Vesk.labGamma, 2)
            }
        }

        // b. Custom matrix.
        ColumnLayout {
            objectName: "lab.customGrid"
            visible: body.custom
            Layout.fillWidth: true
            spacing: 3
            GridLayout {
                Layout.fillWidth: true
                columns: 3
                columnSpacing: 8
                rowSpacing: 3
                Repeater {
                    model: 9
                    delegate: ColumnLayout {
                        id: entry
                        required property int index
                        readonly property real current: Number(Vesk.labMatrixCustom[index])
                        objectName: "lab.matrix." + index
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 0
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Caption {
                                objectName: "entryLabel"
                                baseSize: 7.5
                                text: body.channelNames[Math.floor(entry.index / 3)] + "←" + body.channelNames[entry.index % 3]
                            }
                            Item { Layout.fillWidth: true }
                            Caption {
                                objectName: "entryValue"
                                baseSize: 7.5
                                text: LabFormat.fixed(entry.current, 2)
                            }
                        }
                        Slider {
                            id: entrySlider
                            objectName: "entrySlider"
                            Layout.fillWidth: true
                            from: -1
                            to: 2
                            stepSize: 0
                            live: true
                            onMoved: Vesk.setLabMatrixEntry(entry.index, value)
                            Accessible.name: body.channelNames[Math.floor(entry.index / 3)] + "←" + body.channelNames[entry.index % 3]
                            Binding on value {
                                value: entry.current
                                when: !entrySlider.pressed
                                restoreMode: Binding.RestoreNone
                            }
                        }
                    }
                }
            }
            Caption {
                baseSize: 7.5
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                maximumLineCount: 3
                text: "CUSTOM 3×3 · out = clamp(M·RGB, 0, 1)^Y-GAM · identity = 1 on the diagonal"
            }
        }

        // c. Scopes.
        LabScopeView {
            objectName: "lab.scope"
            visible: body.hasScope
            scope: Vesk.labScope
        }

        // d. Curve channel and reset.
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Caption { text: "CURVE"; font.letterSpacing: 0.8; Layout.preferredWidth: 48 }
            Seg {
                objectName: "lab.curveChannel"
                Layout.fillWidth: false
                Layout.preferredWidth: 160
                options: ["RGB", "R", "G", "B"].map((t, i) => ({ title: t, on: Vesk.labCurveChannel === i }))
                onPicked: index => Vesk.labCurveChannel = index
            }
            Item { Layout.fillWidth: true }
            TolvButton {
                objectName: "lab.curveReset"
                Layout.fillWidth: false
                Layout.preferredWidth: implicitWidth
                text: "Reset"
                onClicked: Vesk.resetLabCurve()
            }
        }

        // e. The curve editor.
        LabCurveEditor { objectName: "lab.curve" }

        // f. Note.
        SectionNote {
            text: "Drag a point (click empty to add). Curves bend the LUT output; Fit again for a fresh cube."
        }

        // g. Output.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TolvButton { objectName: "lab.exportCube"; text: "Export .cube"; onClicked: Vesk.exportLabCube() }
            TolvButton { objectName: "lab.useCube"; text: "Use as LUT"; onClicked: Vesk.useLabCube() }
        }
    }
}
