import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VeskTolv

// The scrolling control column: title with OPEN ALL / FOLD ALL, the fifteen
// sections in their fixed order, and the footer note. The scroll bar runs in
// the column's right inset, over no control.
Rectangle {
    id: columnView
    color: Theme.bg
    readonly property alias flickable: flick
    readonly property alias stack: stack

    // Record lists are list models; their row counts follow every
    // assignment of the property.
    function rows(list) { return list ? list.rowCount() : 0 }
    readonly property bool hasRecipe: Vesk.activeRecipe !== undefined && Vesk.activeRecipe !== null
    readonly property bool hasBrush: {
        const p = Vesk.params
        if (!p) return false
        if (p.hasBrush !== undefined) return p.hasBrush === true
        return p.brushOverlays !== undefined && p.brushOverlays !== null && p.brushOverlays.length > 0
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: stack.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: bar
            objectName: "columnScrollBar"
            policy: ScrollBar.AlwaysOn
            width: 10
        }

        ColumnLayout {
            id: stack
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 2
                Layout.rightMargin: 2
                Layout.bottomMargin: 2
                spacing: 8
                Text {
                    text: "VESK TOLV"
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(10)
                    font.weight: Font.DemiBold
                    font.letterSpacing: 2.2
                    color: Theme.fg
                }
                Item { Layout.fillWidth: true }
                LinkButton {
                    objectName: "openAll"
                    text: "OPEN ALL"
                    onClicked: Vesk.openAllSections()
                }
                Text {
                    text: "·"
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(8)
                    color: Theme.hair
                }
                LinkButton {
                    objectName: "foldAll"
                    text: "FOLD ALL"
                    onClicked: Vesk.closeAllSections()
                }
            }

            Section {
                objectName: "section.source"
                title: "SOURCE"; sub: "QX / local file"
                sectionId: "source"; file: "SourceSection.qml"
            }
            Section {
                objectName: "section.materials"
                title: "素材库 · MATERIALS"; sub: "原片 / 作品 / 纹理 / 拼接"
                count: columnView.rows(Vesk.materialItems)
                sectionId: "materials"; file: "MaterialsSection.qml"
            }
            Section {
                objectName: "section.myMaterials"
                title: "我的素材 · MY MATERIALS"; sub: "导入 / 点图加层或设主图 · 右键删除"
                count: columnView.rows(Vesk.userMaterials)
                sectionId: "materials"; file: "MyMaterialsSection.qml"
            }
            Section {
                objectName: "section.recipes"
                title: "手法 · TECHNIQUES"; sub: "分层管线 · 42 examples"
                sectionId: "recipes"; file: "TechniquesSection.qml"
            }
            Section {
                objectName: "section.brush"
                visible: columnView.hasBrush
                title: "BRUSH · 局部分层"; sub: "paint area"
                sectionId: "brush"; file: "BrushSection.qml"
            }
            Section {
                objectName: "section.elements"
                visible: columnView.hasRecipe
                title: "LAYERS · 分层叠加"; sub: "元素 / 碎片 / 光效"
                count: columnView.rows(Vesk.elements)
                sectionId: "elements"; file: "LayersSection.qml"
            }
            Section {
                objectName: "section.params"
                visible: columnView.hasRecipe
                title: "PARAMETERS"
                sub: columnView.hasRecipe ? String(Vesk.activeRecipe.name) : ""
                sectionId: "params"; file: "ParametersSection.qml"
            }
            Section {
                objectName: "section.lut"
                title: "LUT"; sub: "39 built-in · tap colour bar"
                sectionId: "lut"; file: "LutSection.qml"
            }
            Section {
                objectName: "section.lab"
                title: "LUT LAB"; sub: "拟合 · 24 色卡 · 曲线"
                count: Vesk.labReport !== undefined && Vesk.labReport !== null ? Vesk.labReport.fittedSize : undefined
                sectionId: "lab"; file: "LutLabSection.qml"
            }
            Section {
                objectName: "section.signature"
                title: "SIGNATURE"
                sub: Vesk.customSignName !== "" ? Vesk.customSignName : Vesk.signatureMode
                sectionId: "signature"; file: "SignatureSection.qml"
            }
            Section {
                objectName: "section.frame"
                title: "FRAME"; sub: Vesk.frameMode
                sectionId: "frame"; file: "FrameSection.qml"
            }
            Section {
                objectName: "section.effects"
                title: "EFFECTS"; sub: "flash / bars"
                sectionId: "effects"; file: "EffectsSection.qml"
            }
            Section {
                objectName: "section.settings"
                title: "SETTINGS"; sub: "text size · background"
                sectionId: "settings"; file: "SettingsSection.qml"
            }
            Section {
                objectName: "section.project"
                title: "PROJECT"; sub: "820 × 820"
                sectionId: "project"; file: "ProjectSection.qml"
            }
            Section {
                objectName: "section.export"
                title: "EXPORT"
                sectionId: "export"; file: "ExportSection.qml"
            }

            Text {
                objectName: "footer"
                Layout.fillWidth: true
                topPadding: 4
                text: "Photos stay on this machine. One-click recipes are pipeline stacks: grade → LUT → filters → blended overlays → grain / vignette / signature."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pointSize: Theme.pt(9)
                color: Theme.dim
            }
        }
    }
}
