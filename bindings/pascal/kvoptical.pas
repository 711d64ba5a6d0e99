{ kvoptical - the driver library of the optical fingerprint sensor and its
  fingerprint algorithm, for Delphi 7 and later and Free Pascal.

  The exports of kvoptical.h and kvoptical_gallery.h as the library has them
  (standard call on Windows, the platform's C convention elsewhere), the
  sizes and result codes as constants, and a thin helper layer that checks
  its arguments and raises EKvOptical with the result code on a failure.

  The library checks neither pointers nor sizes: pass buffers of at least
  the sizes given (TKvImage, TKvTemplate, TKvRecord hold exactly those). }
unit kvoptical;

{$IFDEF FPC}{$MODE DELPHI}{$ENDIF}

{ The exports use the standard calling convention on Windows and the C one
  elsewhere. Define KV_SIM to bind the test variant on simulated sensors. }
{$IFNDEF MSWINDOWS}{$DEFINE KV_CDECL}{$ENDIF}

interface

uses
  SysUtils{$IFDEF MSWINDOWS}, Windows{$ENDIF};

const
{$IFDEF MSWINDOWS}
  KvLibraryName = 'kvoptical.dll';
{$ELSE}
  {$IFDEF KV_SIM}
  KvLibraryName = 'kvoptical_sim';
  {$ELSE}
  KvLibraryName = 'kvoptical';
  {$ENDIF}
{$ENDIF}

  { Sizes of the caller's buffers. }
  KV_IMAGE_WIDTH = 256;
  KV_IMAGE_HEIGHT = 304;
  KV_IMAGE_BYTES = 77824;          { 256 x 304, 8-bit grey, rows from the top }
  KV_TEMPLATE_BYTES = 256;         { feature or enrolment template }
  KV_TEMPLATE_BASE64_CHARS = 344;  { Base64 text of a template, no terminator }
  KV_DLL_VERSION_BYTES = 41;
  KV_ALG_VERSION_BYTES = 100;
  KV_ISO_RECORD_BYTES = 77878;     { finger image record with its 8-byte MAC }

  { Result codes of the device functions. }
  KV_OK = 0;
  KV_ERR_DEVICE = -1;
  KV_ERR_CANCELLED = -2;
  KV_ERR_TIMEOUT = -3;
  KV_ERR_LIFT_READ = -5;
  KV_ERR_BAD_INDEX = -10;
  KV_ERR_BUSY = -11;
  KV_ERR_SERVICE_UNREACHABLE = -12;
  KV_ERR_SERVICE_NO_REPLY = -13;
  KV_ERR_SERVICE_BAD_REQUEST = -14;

  { Results of the algorithm, file and record functions. }
  KV_FAIL = -1;
  KV_TZ_TOO_LITTLE_FINGER = 1;
  KV_TZ_POOR_FEATURES = 2;
  KV_ERR_NOT_A_RECORD = -2;

  KV_GALLERY_MAX_SECURITY_LEVEL = 5;

type
  TKvImage = array[0..KV_IMAGE_BYTES - 1] of Byte;
  TKvTemplate = array[0..KV_TEMPLATE_BYTES - 1] of Byte;
  TKvTemplateText = array[0..KV_TEMPLATE_BASE64_CHARS - 1] of AnsiChar;
  TKvRecord = array[0..KV_ISO_RECORD_BYTES - 1] of Byte;
  PKvGallery = type Pointer;

  { The message callback receives a zero-terminated 8-bit text. }
  TKvMessageCallback = procedure(Text: PAnsiChar); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF};

{ Module settings. }
function kvSetDisplayFunc(Callback: TKvMessageCallback): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
procedure kvSetImageWnd(Window: Pointer); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
procedure kvSetLanguage(Language: Integer); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetDllVersion(Text: PAnsiChar): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;

{ The sensor. }
function kvGetDeviceNum(Count: PInteger): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetImage(Index: Integer; Image: PByte; TimeLimitMs: Integer; WaitForLift: Integer): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
procedure kvCancelGetImage(Index: Integer); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetDeviceVersion(Index: Integer; Version: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetDeviceSerial(Index: Integer; Serial: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetDeviceLogo(Index: Integer; Logo: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;

{ Base64, BMP files and finger image records. }
function kvBase64Encode(Source: PByte; Length: Cardinal; Text: PByte; Capacity: Cardinal): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvBase64Decode(Text: PByte; Length: Cardinal; Bytes: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvSaveBMP(Path: PAnsiChar; Image: PByte; Width: Integer; Height: Integer): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvReadBMP(Path: PAnsiChar; Image: PByte; Width: PInteger; Height: PInteger): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvISOImageToFile(Path: PAnsiChar; Rec: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetISOImage(Index: Integer; Rec: PByte; TimeLimitMs: Integer; WaitForLift: Integer): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;

{ The fingerprint algorithm. }
function kvGetTz256(Image: PByte; FeatureTemplate: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetTzBase64(Image: PByte; FeatureText: PAnsiChar): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetMB256(First: PByte; Second: PByte; Third: PByte; EnrolmentTemplate: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetMBBase64(FirstText: PAnsiChar; SecondText: PAnsiChar; ThirdText: PAnsiChar; EnrolmentText: PAnsiChar): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvFingerMatch256(EnrolledTemplate: PByte; FeatureTemplate: PByte; Unused: Integer): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvFingerMatchBase64(EnrolledText: PAnsiChar; FeatureText: PAnsiChar; Unused: Integer): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGetAlgVersion(Version: PAnsiChar): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;

{ The gallery: one-to-many identification. }
function kvGalleryCreate(Threads: Integer): PKvGallery; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGalleryAdd(Gallery: PKvGallery; Id: Cardinal; EnrolledTemplate: PByte): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGalleryAddBase64(Gallery: PKvGallery; Id: Cardinal; EnrolledText: PAnsiChar): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGalleryRemove(Gallery: PKvGallery; Id: Cardinal): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGalleryIdentify(Gallery: PKvGallery; FeatureTemplate: PByte; SecurityLevel: Integer; MaxCandidates: Integer; Ids: PCardinal; Scores: PInteger): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvGalleryCount(Gallery: PKvGallery): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
procedure kvGalleryDestroy(Gallery: PKvGallery); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;

{ The helper layer. }
type
  { A failed call: the export and its result code, with the code's meaning in the message. }
  EKvOptical = class(Exception)
  private
    FFunctionName: string;
    FCode: Integer;
  public
    constructor CreateResult(const FunctionName: string; Code: Integer);
    property FunctionName: string read FFunctionName;
    property Code: Integer read FCode;
  end;

  TKvCandidate = record
    Id: Cardinal;
    Score: Integer;
  end;
  TKvCandidates = array of TKvCandidate;

  { A gallery; Free destroys it (not while another thread uses it). }
  TKvGallery = class
  private
    FHandle: PKvGallery;
  public
    { Threads 0: one per processor core. }
    constructor Create(Threads: Integer);
    destructor Destroy; override;
    procedure Add(Id: Cardinal; const Enrolled: TKvTemplate);
    procedure AddText(Id: Cardinal; const EnrolledText: AnsiString);
    procedure Remove(Id: Cardinal);
    function Count: Integer;
    { Candidates at a security level (1 to 5; 3 is kvFingerMatch256's decision; 0 keeps every template). }
    function Identify(const Probe: TKvTemplate; SecurityLevel, MaxCandidates: Integer): TKvCandidates;
    property Handle: PKvGallery read FHandle;
  end;

{ What a result code of an export means. }
function KvResultText(const FunctionName: string; Code: Integer): string;

function KvDllVersion: AnsiString;
function KvAlgVersion: AnsiString;

{ The number of sensors (attached here, else the capture service's). }
function KvDeviceCount: Integer;
{ One capture from the sensor at Index (0 to 15); TimeLimitMs 0 waits without limit.
  The callback of KvSetMessageCallback is set again before each capture (the
  library forgets it when a capture goes to the capture service). }
procedure KvCapture(Index: Integer; var Image: TKvImage; TimeLimitMs: Integer; WaitForLift: Boolean);
procedure KvCaptureRecord(Index: Integer; var Rec: TKvRecord; TimeLimitMs: Integer; WaitForLift: Boolean);
{ Asks the capture running on Index to stop; waits up to a second for it to end. }
procedure KvCancelCapture(Index: Integer);
procedure KvSetMessageCallback(Callback: TKvMessageCallback);

function KvExtract(const Image: TKvImage): TKvTemplate;
function KvEnrol(const First, Second, Third: TKvTemplate): TKvTemplate;
{ Whether Probe comes from the finger of the Enrolled template. }
function KvMatch(const Enrolled, Probe: TKvTemplate): Boolean;
function KvTemplateToText(const Template: TKvTemplate): AnsiString;
function KvTemplateFromText(const Text: AnsiString): TKvTemplate;

procedure KvSaveImage(const Path: AnsiString; const Image: TKvImage);
procedure KvLoadImage(const Path: AnsiString; var Image: TKvImage);
procedure KvSaveRecordImage(const Path: AnsiString; const Rec: TKvRecord);

implementation

var
  MessageCallback: TKvMessageCallback = nil;

constructor EKvOptical.CreateResult(const FunctionName: string; Code: Integer);
begin
  inherited Create(Format('%s: %d (%s)', [FunctionName, Code, KvResultText(FunctionName, Code)]));
  FFunctionName := FunctionName;
  FCode := Code;
end;

procedure Check(const FunctionName: string; Code: Integer);
begin
  if Code <> 0 then
    raise EKvOptical.CreateResult(FunctionName, Code);
end;

procedure CheckIndex(const FunctionName: string; Index: Integer);
begin
  if (Index < 0) or (Index > 15) then
    raise EKvOptical.CreateResult(FunctionName, KV_ERR_BAD_INDEX);
end;

function KvResultText(const FunctionName: string; Code: Integer): string;
begin
  case Code of
    -12: begin Result := 'no sensor here, and the capture service is not reachable'; Exit; end;
    -13: begin Result := 'no sensor here, and the capture service did not reply'; Exit; end;
    -14: begin Result := 'the capture service did not understand the request'; Exit; end;
  end;
  if (FunctionName = 'kvGetImage') or (FunctionName = 'kvGetISOImage') or (FunctionName = 'kvCancelGetImage') then
    case Code of
      -1: Result := 'no sensor at the index';
      -2: Result := 'cancelled by kvCancelGetImage';
      -3: Result := 'no finger within the time limit, or the finger not lifted within it';
      -5: Result := 'an image read failed while waiting for the finger to be lifted';
      -10: Result := 'device index outside 0 to 15';
      -11: Result := 'a capture already runs on this index, in this or another program';
    else
      Result := 'the capture service''s own code';
    end
  else if (FunctionName = 'kvGetDeviceVersion') or (FunctionName = 'kvGetDeviceSerial') or
    (FunctionName = 'kvGetDeviceLogo') then
    case Code of
      -1: Result := 'device index outside 0 to 15, or no sensor at the index';
      -2: Result := 'the sensor did not reply';
      -3: Result := 'the sensor replied to another command';
      -4: Result := 'the sensor reported a failure';
    else
      Result := 'the capture service''s own code';
    end
  else if FunctionName = 'kvGetDeviceNum' then
    Result := 'the capture service''s own code'
  else if FunctionName = 'kvGetTz256' then
    case Code of
      1: Result := 'too little finger';
      2: Result := 'no usable minutiae or too poor a quality';
    else
      Result := 'extraction failed';
    end
  else if FunctionName = 'kvGetTzBase64' then
    Result := 'extraction failed'
  else if (FunctionName = 'kvGetMB256') or (FunctionName = 'kvGetMBBase64') then
    Result := 'the templates do not make an enrolment: each step needs the two to match'
  else if (FunctionName = 'kvFingerMatchBase64') or (FunctionName = 'kvBase64Decode') then
    Result := 'a text that is not the Base64 of a template'
  else if FunctionName = 'kvBase64Encode' then
    Result := 'the capacity is smaller than the encoded length'
  else if FunctionName = 'kvSaveBMP' then
    Result := 'the file cannot be created'
  else if FunctionName = 'kvReadBMP' then
    Result := 'the file cannot be opened or its pixels would not fit'
  else if FunctionName = 'kvISOImageToFile' then
  begin
    if Code = -2 then
      Result := 'the record does not start with "FIR"'
    else
      Result := 'the file cannot be created, or the header''s size exceeds 77 824 pixels';
  end
  else if FunctionName = 'kvGalleryCreate' then
    Result := 'the gallery or its threads cannot be had'
  else if (FunctionName = 'kvGalleryAdd') or (FunctionName = 'kvGalleryAddBase64') then
    Result := 'a template the matcher would not read, or an id already present'
  else if FunctionName = 'kvGalleryRemove' then
    Result := 'the id is absent'
  else if FunctionName = 'kvGalleryIdentify' then
    Result := 'bad arguments, or working memory cannot be had'
  else
    Result := 'failure';
end;

function KvDllVersion: AnsiString;
var
  Text: array[0..KV_DLL_VERSION_BYTES] of AnsiChar;
begin
  FillChar(Text, SizeOf(Text), 0);
  kvGetDllVersion(@Text[0]);
  Result := PAnsiChar(@Text[0]);
end;

function KvAlgVersion: AnsiString;
var
  Text: array[0..KV_ALG_VERSION_BYTES] of AnsiChar;
begin
  FillChar(Text, SizeOf(Text), 0);
  kvGetAlgVersion(@Text[0]);
  Result := PAnsiChar(@Text[0]);
end;

function KvDeviceCount: Integer;
var
  Count: Integer;
begin
  Count := 0;
  Check('kvGetDeviceNum', kvGetDeviceNum(@Count));
  Result := Count;
end;

procedure KvSetMessageCallback(Callback: TKvMessageCallback);
begin
  MessageCallback := Callback;
  kvSetDisplayFunc(Callback);
end;

procedure KvCapture(Index: Integer; var Image: TKvImage; TimeLimitMs: Integer; WaitForLift: Boolean);
begin
  CheckIndex('kvGetImage', Index);
  kvSetDisplayFunc(MessageCallback);
  Check('kvGetImage', kvGetImage(Index, @Image[0], TimeLimitMs, Ord(WaitForLift)));
end;

procedure KvCaptureRecord(Index: Integer; var Rec: TKvRecord; TimeLimitMs: Integer; WaitForLift: Boolean);
begin
  CheckIndex('kvGetISOImage', Index);
  kvSetDisplayFunc(MessageCallback);
  Check('kvGetISOImage', kvGetISOImage(Index, @Rec[0], TimeLimitMs, Ord(WaitForLift)));
end;

procedure KvCancelCapture(Index: Integer);
begin
  CheckIndex('kvCancelGetImage', Index);
  kvCancelGetImage(Index);
end;

function KvExtract(const Image: TKvImage): TKvTemplate;
begin
  Check('kvGetTz256', kvGetTz256(@Image[0], @Result[0]));
end;

function KvEnrol(const First, Second, Third: TKvTemplate): TKvTemplate;
begin
  Check('kvGetMB256', kvGetMB256(@First[0], @Second[0], @Third[0], @Result[0]));
end;

function KvMatch(const Enrolled, Probe: TKvTemplate): Boolean;
begin
  Result := kvFingerMatch256(@Enrolled[0], @Probe[0], 0) = 0;
end;

function KvTemplateToText(const Template: TKvTemplate): AnsiString;
var
  Written: Integer;
begin
  SetLength(Result, KV_TEMPLATE_BASE64_CHARS);
  Written := kvBase64Encode(@Template[0], KV_TEMPLATE_BYTES, PByte(PAnsiChar(Result)), KV_TEMPLATE_BASE64_CHARS);
  if Written <> KV_TEMPLATE_BASE64_CHARS then
    raise EKvOptical.CreateResult('kvBase64Encode', Written);
end;

function KvTemplateFromText(const Text: AnsiString): TKvTemplate;
var
  Bytes: array[0..KV_TEMPLATE_BYTES + 1] of Byte;
  Written: Integer;
begin
  if Length(Text) <> KV_TEMPLATE_BASE64_CHARS then
    raise EKvOptical.CreateResult('kvBase64Decode', KV_FAIL);
  Written := kvBase64Decode(PByte(PAnsiChar(Text)), KV_TEMPLATE_BASE64_CHARS, @Bytes[0]);
  if Written <> KV_TEMPLATE_BYTES then
    raise EKvOptical.CreateResult('kvBase64Decode', Written);
  Move(Bytes[0], Result[0], KV_TEMPLATE_BYTES);
end;

procedure KvSaveImage(const Path: AnsiString; const Image: TKvImage);
begin
  Check('kvSaveBMP', kvSaveBMP(PAnsiChar(Path), @Image[0], KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT));
end;

procedure KvLoadImage(const Path: AnsiString; var Image: TKvImage);
var
  Width, Height: Integer;
begin
  Width := 0;
  Height := 0;
  Check('kvReadBMP', kvReadBMP(PAnsiChar(Path), @Image[0], @Width, @Height));
  if (Width <> KV_IMAGE_WIDTH) or (Height <> KV_IMAGE_HEIGHT) then
    raise EKvOptical.CreateResult('kvReadBMP', KV_FAIL);
end;

procedure KvSaveRecordImage(const Path: AnsiString; const Rec: TKvRecord);
begin
  Check('kvISOImageToFile', kvISOImageToFile(PAnsiChar(Path), @Rec[0]));
end;

constructor TKvGallery.Create(Threads: Integer);
begin
  inherited Create;
  if Threads < 0 then
    raise EKvOptical.CreateResult('kvGalleryCreate', KV_FAIL);
  FHandle := kvGalleryCreate(Threads);
  if FHandle = nil then
    raise EKvOptical.CreateResult('kvGalleryCreate', KV_FAIL);
end;

destructor TKvGallery.Destroy;
begin
  if FHandle <> nil then
    kvGalleryDestroy(FHandle);
  inherited Destroy;
end;

procedure TKvGallery.Add(Id: Cardinal; const Enrolled: TKvTemplate);
begin
  Check('kvGalleryAdd', kvGalleryAdd(FHandle, Id, @Enrolled[0]));
end;

procedure TKvGallery.AddText(Id: Cardinal; const EnrolledText: AnsiString);
begin
  if Length(EnrolledText) <> KV_TEMPLATE_BASE64_CHARS then
    raise EKvOptical.CreateResult('kvGalleryAddBase64', KV_FAIL);
  Check('kvGalleryAddBase64', kvGalleryAddBase64(FHandle, Id, PAnsiChar(EnrolledText)));
end;

procedure TKvGallery.Remove(Id: Cardinal);
begin
  Check('kvGalleryRemove', kvGalleryRemove(FHandle, Id));
end;

function TKvGallery.Count: Integer;
begin
  Result := kvGalleryCount(FHandle);
end;

function TKvGallery.Identify(const Probe: TKvTemplate; SecurityLevel, MaxCandidates: Integer): TKvCandidates;
var
  Ids: array of Cardinal;
  Scores: array of Integer;
  Found, I: Integer;
begin
  Result := nil;
  if (SecurityLevel < 0) or (SecurityLevel > KV_GALLERY_MAX_SECURITY_LEVEL) or (MaxCandidates < 0) then
    raise EKvOptical.CreateResult('kvGalleryIdentify', KV_FAIL);
  SetLength(Ids, MaxCandidates + 1);
  SetLength(Scores, MaxCandidates + 1);
  Found := kvGalleryIdentify(FHandle, @Probe[0], SecurityLevel, MaxCandidates, @Ids[0], @Scores[0]);
  if Found < 0 then
    raise EKvOptical.CreateResult('kvGalleryIdentify', Found);
  SetLength(Result, Found);
  for I := 0 to Found - 1 do
  begin
    Result[I].Id := Ids[I];
    Result[I].Score := Scores[I];
  end;
end;

end.
