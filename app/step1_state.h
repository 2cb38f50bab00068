// The step-1 controller's state as the windows, the job and the tests read it: the listed
// photos and their records, the reference the photos of a set share (size, samples, bits,
// profile and metadata blocks, as probed), the thumbnails' size and the current image (the
// thumbnails', the preview's or the full size, as the job goes on). ImageSelectionController
// keeps it up to date; the members keep the names the rest of its code knows them by.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class Step1State {
  public:
    // The list.
    const QStringList& sourcePath() const { return _sourcePath; }
    /// The state of every listed photo's box: 1 takes part, 0 left out.
    const QList<int>& sourceCheckbox() const { return _sourceCheckbox; }
    const QList<QByteArray>& sourceThumbnail() const { return _sourceThumbnail; }
    /// The histograms the exposure analysis reads, one per listed photo.
    const QVariantList& sourceHisto() const { return _sourceHisto; }
    void setSourceHisto(const QVariantList& histos) { _sourceHisto = histos; }
    /// The exposure analysis's verdict per checked photo: -1 kept, else left out.
    const QVariantList& excludedPhotos() const { return _excludedPhotos; }
    void setExcludedPhotos(const QVariantList& excluded) { _excludedPhotos = excluded; }
    /// One ExifBuf (240 bytes) per listed photo, in list order.
    const QVariantList& sourceMetadata() const { return _sourceMetadata; }
    /// The EXIF orientation code (1 to 8) each listed photo is turned upright by.
    const QList<int>& sourceOrientation() const { return _sourceOrientation; }
    int wThumbImage() const { return _wThumbImage; }
    int hThumbImage() const { return _hThumbImage; }
    int sppThumbImage() const { return _sppThumbImage; }
    /// The flag of this window's running job (set at Next, cleared when the job ends).
    int isDuringProcessAndSave() const { return _duringProcessAndSave; }
    /// The exposure-check button, its hint and the help box are offered from two photos on.
    bool offersExposureCheck() const { return _sourcePath.size() >= 2; }

    // The set's reference, as probed (a raw's converted size replaces it at Next).
    int isRealtorEdition() const { return _isRealtorEdition; }
    int nbProc() const { return _nbProc; }
    const QList<QStringList>& fileTypes() const { return _fileTypes; }
    const QStringList& types4OpenPanel() const { return _types4OpenPanel; }
    int wOrigImage() const { return _wOrigImage; }
    int hOrigImage() const { return _hOrigImage; }
    int sppOrigImage() const { return _sppOrigImage; }
    int bpsOrigImage() const { return _bpsOrigImage; }
    int wOrigInit() const { return _wOrigInit; }
    int hOrigInit() const { return _hOrigInit; }
    int bpsOrigInit() const { return _bpsOrigInit; }
    int iccLength() const { return _iccLength; }
    int iptcLen() const { return _iptcLen; }
    int dpi() const { return _dpi; }
    int orientation() const { return _orientation; }
    int is16to8() const { return _is16to8; }
    int exifFound() const { return _exifFound; }
    const QByteArray& profileData() const { return _profileData; }
    const QByteArray& exifData() const { return _exifData; }
    const QByteArray& gpsData() const { return _gpsData; }
    const QByteArray& iptcData() const { return _iptcData; }

    // The current image and the job's output bits (8, or 16 while a full-size pass runs).
    int wCurImage() const { return _wCurImage; }
    int hCurImage() const { return _hCurImage; }
    int sppCurImage() const { return _sppCurImage; }
    int bpsCurImage() const { return _bpsCurImage; }
    int bpsOut() const { return _bpsOut; }

  protected:
    QStringList _sourcePath;
    QList<int> _sourceCheckbox;
    QList<QByteArray> _sourceThumbnail;
    QVariantList _sourceHisto, _excludedPhotos, _sourceMetadata;
    QList<int> _sourceOrientation;
    int _wThumbImage = 0, _hThumbImage = 0, _sppThumbImage = 0;
    int _duringProcessAndSave = 0;

    int _isRealtorEdition = 0;
    int _nbProc = 1;
    QList<QStringList> _fileTypes;
    QStringList _types4OpenPanel;
    int _wOrigImage = 0, _hOrigImage = 0, _sppOrigImage = 0, _bpsOrigImage = 0;
    int _wOrigInit = 0, _hOrigInit = 0, _bpsOrigInit = 0;
    int _iccLength = 0, _iptcLen = 0, _dpi = 0, _orientation = 0, _is16to8 = 0;
    int _exifFound = 0;
    QByteArray _profileData, _exifData, _gpsData, _iptcData;

    int _wCurImage = 0, _hCurImage = 0, _sppCurImage = 0, _bpsCurImage = 0, _bpsOut = 8;
};
