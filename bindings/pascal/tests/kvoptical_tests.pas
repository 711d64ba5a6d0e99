{ The tests of the Pascal unit, natively with Free Pascal against the test
  variant of the library on simulated sensors (compiled with -dKV_SIM):
  the same bytes and decisions as the C library on the same fixtures,
  captures, cancels, the gallery and bad input. scripts/test-pascal.sh runs
  them with KVTEST_ROOT (the project), KVTEST_SYNTHETIC_IMAGE (the synthetic
  finger of the C tests as a PGM) and KVTEST_FLAGS (the capture flags of the
  run) set. }
program kvoptical_tests;

{$MODE DELPHI}
{$IFNDEF MSWINDOWS}{$DEFINE KV_CDECL}{$ENDIF}

uses
  {$IFDEF UNIX}cthreads,{$ENDIF}
  Classes, SysUtils, fpcunit, testregistry, consoletestrunner, kvoptical;

const
  KV_SIM_FOREVER = Cardinal($FFFFFFFF);

{ The scripting interface of the test variant (kvoptical_sim.h), as far as the tests use it. }
procedure kvSimReset; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvSimAddSensor(Revision: PAnsiChar): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
procedure kvSimUseSimulatedClock(Simulated: Integer); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvSimClearTimeline(Position: Integer): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvSimAddNoFinger(Position: Integer; DurationMs: Cardinal): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvSimAddFinger(Position: Integer; Image: PByte; DurationMs: Cardinal): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
procedure kvSimReadCaptureFlags(Flags: PByte); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;
function kvSimUseCaptureFlags(Name: PAnsiChar): Integer; {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF}; external KvLibraryName;

type
  TCaptureFlags = array[0..31] of Byte;

  TAlgorithmTests = class(TTestCase)
  published
    procedure SyntheticFingerGivesTheCommittedTemplate;
    procedure ExtractionFailuresCarryTheirCode;
    procedure EnrolmentAndVerification;
    procedure TextsThatAreNotTheBase64OfATemplateAreRefused;
    procedure BmpFilesAndRecords;
    procedure RealImagesGiveThePinnedTemplatesAndDecisions;
  end;

  TGalleryTests = class(TTestCase)
  published
    procedure EnrolIdentifyAndRemove;
  end;

  TCaptureTests = class(TTestCase)
  protected
    procedure SetUp; override;
    procedure TearDown; override;
  published
    procedure AFingerIsCapturedAsTheSensorShowsIt;
    procedure FailuresCarryTheResultCode;
    procedure TheLiftPromptComesInTheLanguageSet;
    procedure ASecondCaptureIsRefusedAndACancelStopsTheFirst;
  end;

  { A capture on a thread of its own: its result code, 0 for an image. }
  TCaptureThread = class(TThread)
  protected
    procedure Execute; override;
  public
    Code: Integer;
  end;

var
  Messages: TStringList;

procedure CollectMessage(Text: PAnsiChar); {$IFDEF KV_CDECL}cdecl{$ELSE}stdcall{$ENDIF};
begin
  Messages.Add(AnsiString(Text));
end;

function RootPath: string;
begin
  Result := GetEnvironmentVariable('KVTEST_ROOT');
end;

function FixturePath(const Name: string): string;
begin
  Result := RootPath + '/tests/fixtures/' + Name;
end;

function ReadFileBytes(const Path: string): AnsiString;
var
  Stream: TFileStream;
begin
  Stream := TFileStream.Create(Path, fmOpenRead or fmShareDenyWrite);
  try
    SetLength(Result, Stream.Size);
    if Stream.Size > 0 then
      Stream.ReadBuffer(Result[1], Stream.Size);
  finally
    Stream.Free;
  end;
end;

{ The pixels of a binary PGM of 256 x 304. }
procedure ReadPgm(const Path: string; var Image: TKvImage);
var
  Bytes: AnsiString;
  Pos, Fields: Integer;
begin
  Bytes := ReadFileBytes(Path);
  if Copy(Bytes, 1, 2) <> 'P5' then
    raise Exception.Create(Path + ': not P5');
  // The header: magic, width, height, maximum, each followed by white space.
  Pos := 3;
  Fields := 0;
  while Fields < 3 do
  begin
    while Bytes[Pos] in [' ', #9, #10, #13] do Inc(Pos);
    if Bytes[Pos] = '#' then
      while Bytes[Pos] <> #10 do Inc(Pos)
    else
    begin
      while Bytes[Pos] in ['0'..'9'] do Inc(Pos);
      Inc(Fields);
    end;
  end;
  Inc(Pos);
  if Length(Bytes) - Pos + 1 < KV_IMAGE_BYTES then
    raise Exception.Create(Path + ': not a 256 x 304 image');
  Move(Bytes[Pos], Image[0], KV_IMAGE_BYTES);
end;

function FixtureTemplate: TKvTemplate;
var
  Bytes: AnsiString;
begin
  Bytes := ReadFileBytes(FixturePath('synthetic_finger.tz'));
  if Length(Bytes) <> KV_TEMPLATE_BYTES then
    raise Exception.Create('synthetic_finger.tz is not 256 bytes');
  Move(Bytes[1], Result[0], KV_TEMPLATE_BYTES);
end;

function SyntheticFinger: TKvImage;
begin
  ReadPgm(GetEnvironmentVariable('KVTEST_SYNTHETIC_IMAGE'), Result);
end;

{ The 64-bit FNV-1a digest the fixtures give for a template. }
function Digest(const T: TKvTemplate): string;
var
  H: QWord;
  I: Integer;
begin
  {$PUSH}{$Q-}{$R-}
  H := QWord($cbf29ce484222325);
  for I := 0 to High(T) do
    H := (H xor T[I]) * QWord($100000001b3);
  {$POP}
  Result := LowerCase(IntToHex(Int64(H), 16));
end;

function SameTemplate(const A, B: TKvTemplate): Boolean;
begin
  Result := CompareMem(@A[0], @B[0], KV_TEMPLATE_BYTES);
end;

{ --- the algorithm --- }

procedure TAlgorithmTests.SyntheticFingerGivesTheCommittedTemplate;
var
  Image, Before: TKvImage;
  T: TKvTemplate;
  Text: AnsiString;
begin
  Image := SyntheticFinger;
  Before := Image;
  T := KvExtract(Image);
  AssertTrue('the image is unchanged', CompareMem(@Image[0], @Before[0], KV_IMAGE_BYTES));
  AssertTrue('the committed template', SameTemplate(T, FixtureTemplate));
  Text := KvTemplateToText(T);
  AssertEquals(344, Length(Text));
  AssertEquals('==', Copy(Text, 343, 2));
  AssertTrue('text and back', SameTemplate(T, KvTemplateFromText(Text)));
end;

procedure TAlgorithmTests.ExtractionFailuresCarryTheirCode;
var
  Image: TKvImage;
  Kind, X, Y, Code: Integer;
begin
  for Kind := 0 to 1 do
  begin
    // A blank image, then straight ridges along the rows: plenty of finger but no minutia.
    for Y := 0 to KV_IMAGE_HEIGHT - 1 do
      for X := 0 to KV_IMAGE_WIDTH - 1 do
        if Kind = 0 then
          Image[Y * 256 + X] := 255
        else
          Image[Y * 256 + X] := 40 + 40 * Abs(Y mod 10 - 5);
    Code := 0;
    try
      KvExtract(Image);
    except
      on E: EKvOptical do
      begin
        Code := E.Code;
        AssertEquals('kvGetTz256', E.FunctionName);
      end;
    end;
    AssertEquals('image ' + IntToStr(Kind), Kind + 1, Code);
  end;
end;

procedure TAlgorithmTests.EnrolmentAndVerification;
var
  T, Enrolled, Nothing: TKvTemplate;
  Code: Integer;
begin
  T := FixtureTemplate;
  Enrolled := KvEnrol(T, T, T);
  AssertTrue(KvMatch(Enrolled, T));
  FillChar(Nothing, SizeOf(Nothing), 0);
  AssertFalse(KvMatch(Enrolled, Nothing));
  Code := 0;
  try
    KvEnrol(T, T, Nothing);
  except
    on E: EKvOptical do Code := E.Code;
  end;
  AssertEquals(KV_FAIL, Code);
end;

procedure TAlgorithmTests.TextsThatAreNotTheBase64OfATemplateAreRefused;
var
  Good, Bad: AnsiString;
  Raised: string;
  I: Integer;
begin
  Good := KvTemplateToText(FixtureTemplate);
  for I := 0 to 3 do
  begin
    Bad := Good;
    case I of
      0: Bad[1] := #10;
      1: Bad[101] := ' ';
      2: begin Bad[343] := 'A'; Bad[344] := 'A'; end;
      3: Bad := Copy(Good, 1, 340);
    end;
    Raised := '';
    try
      KvTemplateFromText(Bad);
    except
      on E: EKvOptical do Raised := E.FunctionName;
    end;
    AssertEquals('text ' + IntToStr(I), 'kvBase64Decode', Raised);
  end;
  AssertEquals(-1, kvFingerMatchBase64(PAnsiChar(Bad), PAnsiChar(Good), 0));
end;

procedure TAlgorithmTests.BmpFilesAndRecords;
var
  Image, Back: TKvImage;
  Rec: TKvRecord;
  Folder: string;
  Code: Integer;
begin
  Folder := GetTempFileName('', 'kvpas');
  ForceDirectories(Folder);
  try
    Image := SyntheticFinger;
    KvSaveImage(Folder + '/finger.bmp', Image);
    FillChar(Back, SizeOf(Back), 0);
    KvLoadImage(Folder + '/finger.bmp', Back);
    AssertTrue('the image read back', CompareMem(@Image[0], @Back[0], KV_IMAGE_BYTES));
    FillChar(Rec, SizeOf(Rec), 0);
    Code := 0;
    try
      KvSaveRecordImage(Folder + '/record.bmp', Rec);
    except
      on E: EKvOptical do Code := E.Code;
    end;
    AssertEquals(KV_ERR_NOT_A_RECORD, Code);
    AssertFalse(FileExists(Folder + '/record.bmp'));
  finally
    DeleteFile(Folder + '/finger.bmp');
    RemoveDir(Folder);
  end;
end;

{ Every real capture of ../shared/data: its feature template, each finger's
  enrolment of its first three impressions and the decisions against it,
  line for line as the C library pinned them. }
procedure TAlgorithmTests.RealImagesGiveThePinnedTemplatesAndDecisions;
var
  Data, SetName, Stem, Line: string;
  Sets, Files, Results, Expected, Fingers: TStringList;
  Search: TSearchRec;
  S, F, I, J, K, Code, Underscore: Integer;
  Image: TKvImage;
  Templates: array of TKvTemplate;
  Names: TStringList;  // <set>/<finger>_<impression>, in the order of Templates
  Enrolled, Zero: TKvTemplate;
  Impressions: array of Integer;

  function ImpressionNumber(const Name: string): Integer;
  begin
    Result := StrToInt(Copy(Name, LastDelimiter('_', Name) + 1, MaxInt));
  end;

begin
  Data := ExpandFileName(RootPath + '/../shared/data');
  if not DirectoryExists(Data) then
  begin
    Ignore('fingerprint images not found at ../shared/data beside the project; skipping');
    Exit;
  end;
  FillChar(Zero, SizeOf(Zero), 0);
  Sets := TStringList.Create;
  Files := TStringList.Create;
  Results := TStringList.Create;
  Expected := TStringList.Create;
  Names := TStringList.Create;
  Fingers := TStringList.Create;
  try
    if FindFirst(Data + '/*', faDirectory, Search) = 0 then
    begin
      repeat
        if (Search.Name <> '.') and (Search.Name <> '..') and DirectoryExists(Data + '/' + Search.Name + '/256x304') then
          Sets.Add(Search.Name);
      until FindNext(Search) <> 0;
      FindClose(Search);
    end;
    Sets.Sorted := True;
    for S := 0 to Sets.Count - 1 do
    begin
      Files.Clear;
      if FindFirst(Data + '/' + Sets[S] + '/256x304/*.pgm', faAnyFile, Search) = 0 then
      begin
        repeat
          Files.Add(Search.Name);
        until FindNext(Search) <> 0;
        FindClose(Search);
      end;
      Files.Sort;  // by path, as the C test reads them
      for F := 0 to Files.Count - 1 do
      begin
        Stem := ChangeFileExt(Files[F], '');
        ReadPgm(Data + '/' + Sets[S] + '/256x304/' + Files[F], Image);
        SetLength(Templates, Length(Templates) + 1);
        Code := 0;
        try
          Templates[High(Templates)] := KvExtract(Image);
        except
          on E: EKvOptical do
          begin
            Code := E.Code;
            Templates[High(Templates)] := Zero;  // the library leaves a zero template
          end;
        end;
        Names.Add(Sets[S] + '/' + Stem);
        Results.Add(Format('tz %s/%s %d %s', [Sets[S], Stem, Code, Digest(Templates[High(Templates)])]));
      end;
    end;

    for S := 0 to Sets.Count - 1 do
    begin
      // The fingers of the set, by name, and each one's impressions by number.
      Fingers.Clear;
      Fingers.Sorted := True;
      Fingers.Duplicates := dupIgnore;
      for I := 0 to Names.Count - 1 do
        if Copy(Names[I], 1, Length(Sets[S]) + 1) = Sets[S] + '/' then
        begin
          Stem := Copy(Names[I], Length(Sets[S]) + 2, MaxInt);
          Underscore := Pos('_', Stem);
          Fingers.Add(Copy(Stem, 1, Underscore - 1));
        end;
      for F := 0 to Fingers.Count - 1 do
      begin
        SetLength(Impressions, 0);
        // Indexes into Templates, ordered by impression number.
        for I := 0 to Names.Count - 1 do
          if Copy(Names[I], 1, Length(Sets[S]) + Length(Fingers[F]) + 2) = Sets[S] + '/' + Fingers[F] + '_' then
          begin
            SetLength(Impressions, Length(Impressions) + 1);
            J := High(Impressions);
            while (J > 0) and (ImpressionNumber(Names[Impressions[J - 1]]) > ImpressionNumber(Names[I])) do
            begin
              Impressions[J] := Impressions[J - 1];
              Dec(J);
            end;
            Impressions[J] := I;
          end;
        if Length(Impressions) < 3 then Continue;
        Code := 0;
        try
          Enrolled := KvEnrol(Templates[Impressions[0]], Templates[Impressions[1]], Templates[Impressions[2]]);
        except
          on E: EKvOptical do
          begin
            Code := E.Code;
            Enrolled := Zero;  // the library leaves a zero template
          end;
        end;
        Line := Format('mb %s/%s %d %s genuine ', [Sets[S], Fingers[F], Code, Digest(Enrolled)]);
        for I := 3 to High(Impressions) do
          if KvMatch(Enrolled, Templates[Impressions[I]]) then Line := Line + '1' else Line := Line + '0';
        Line := Line + ' impostor ';
        for K := 0 to Fingers.Count - 1 do
          if K <> F then
          begin
            // The other finger's first impression.
            J := -1;
            for I := 0 to Names.Count - 1 do
              if Copy(Names[I], 1, Length(Sets[S]) + Length(Fingers[K]) + 2) = Sets[S] + '/' + Fingers[K] + '_' then
                if (J < 0) or (ImpressionNumber(Names[I]) < ImpressionNumber(Names[J])) then J := I;
            if KvMatch(Enrolled, Templates[J]) then Line := Line + '1' else Line := Line + '0';
          end;
        Results.Add(Line);
      end;
    end;

    Expected.LoadFromFile(FixturePath('real_image_results.txt'));
    for I := 0 to Expected.Count - 1 do
    begin
      AssertTrue('missing result for: ' + Expected[I], I < Results.Count);
      AssertEquals(Expected[I], Results[I]);
    end;
    AssertEquals('results', Expected.Count, Results.Count);
  finally
    Sets.Free;
    Files.Free;
    Results.Free;
    Expected.Free;
    Names.Free;
    Fingers.Free;
  end;
end;

{ --- the gallery --- }

procedure TGalleryTests.EnrolIdentifyAndRemove;
var
  Gallery: TKvGallery;
  T, Unreadable: TKvTemplate;
  Found: TKvCandidates;
  Code: Integer;
begin
  T := FixtureTemplate;
  FillChar(Unreadable, SizeOf(Unreadable), 0);
  Gallery := TKvGallery.Create(2);
  try
    Gallery.Add(7, T);
    Gallery.AddText($FFFFFFF0, KvTemplateToText(T));
    AssertEquals(2, Gallery.Count);
    Code := 0;
    try
      Gallery.Add(7, T);
    except
      on E: EKvOptical do Code := E.Code;
    end;
    AssertEquals('an id already present', -1, Code);

    Found := Gallery.Identify(T, 3, 10);
    AssertEquals(2, Length(Found));
    AssertEquals(7, Int64(Found[0].Id));
    AssertEquals(Int64($FFFFFFF0), Int64(Found[1].Id));
    AssertEquals(Found[0].Score, Found[1].Score);
    AssertTrue(Found[0].Score >= 42);
    AssertEquals(1, Length(Gallery.Identify(T, 3, 1)));
    AssertEquals(0, Length(Gallery.Identify(Unreadable, 1, 10)));
    Found := Gallery.Identify(Unreadable, 0, 10);
    AssertEquals(2, Length(Found));
    AssertEquals(0, Found[0].Score);

    Gallery.Remove($FFFFFFF0);
    Code := 0;
    try
      Gallery.Remove($FFFFFFF0);
    except
      on E: EKvOptical do Code := E.Code;
    end;
    AssertEquals('an absent id', -1, Code);
    Code := 0;
    try
      Gallery.Identify(T, 6, 1);
    except
      on E: EKvOptical do Code := E.Code;
    end;
    AssertEquals('security level 6', -1, Code);
    AssertEquals(1, Gallery.Count);
  finally
    Gallery.Free;
  end;
end;

{ --- captures --- }

function CaptureFlags: TCaptureFlags;
begin
  kvSimReadCaptureFlags(@Result[0]);
end;

function FlagsClear: Boolean;
var
  Flags: TCaptureFlags;
  I: Integer;
begin
  Flags := CaptureFlags;
  Result := True;
  for I := 0 to 31 do
    if Flags[I] <> 0 then Result := False;
end;

procedure TCaptureThread.Execute;
var
  Image: TKvImage;
begin
  Code := 0;
  try
    KvCapture(0, Image, 0, False);
  except
    on E: EKvOptical do Code := E.Code;
  end;
end;

procedure TCaptureTests.SetUp;
begin
  kvSimReset;
  kvSimUseSimulatedClock(1);
end;

procedure TCaptureTests.TearDown;
begin
  KvSetMessageCallback(nil);
  kvSetLanguage(1);
  kvSimReset;
  AssertTrue('capture flags left set', FlagsClear);
end;

procedure TCaptureTests.AFingerIsCapturedAsTheSensorShowsIt;
var
  Finger, Image: TKvImage;
  Rec: TKvRecord;
  R: Integer;
begin
  Finger := SyntheticFinger;
  AssertEquals(0, kvSimAddSensor(nil));
  AssertEquals(1, kvSimAddSensor(nil));
  AssertEquals(0, kvSimAddNoFinger(1, 500));
  AssertEquals(0, kvSimAddFinger(1, @Finger[0], KV_SIM_FOREVER));
  AssertEquals(2, KvDeviceCount);
  KvCapture(1, Image, 5000, False);
  // The simulated frame keeps rows 3, 7, ..., 303 of the finger exactly through the resampling.
  R := 3;
  while R < KV_IMAGE_HEIGHT do
  begin
    AssertTrue('row ' + IntToStr(R), CompareMem(@Image[R * 256], @Finger[R * 256], 256));
    Inc(R, 4);
  end;
  KvCaptureRecord(1, Rec, 0, False);
  AssertEquals('FIR', Chr(Rec[0]) + Chr(Rec[1]) + Chr(Rec[2]));
  AssertTrue('the record holds the image', CompareMem(@Rec[46], @Image[0], KV_IMAGE_BYTES));
end;

procedure TCaptureTests.FailuresCarryTheResultCode;
const
  // index, time limit, expected code
  Cases: array[0..2, 0..2] of Integer = ((0, 300, KV_ERR_TIMEOUT), (1, 300, KV_ERR_SERVICE_UNREACHABLE),
    (16, 0, KV_ERR_BAD_INDEX));
var
  Image: TKvImage;
  I, Code: Integer;
begin
  AssertEquals(0, kvSimAddSensor(nil));
  for I := 0 to High(Cases) do
  begin
    Code := 0;
    try
      KvCapture(Cases[I, 0], Image, Cases[I, 1], False);
    except
      on E: EKvOptical do Code := E.Code;
    end;
    AssertEquals('case ' + IntToStr(I), Cases[I, 2], Code);
  end;
end;

procedure TCaptureTests.TheLiftPromptComesInTheLanguageSet;
const
  Languages: array[0..2] of Integer = (1, 0, 2);
var
  Finger, Image: TKvImage;
  I: Integer;
  Expected: AnsiString;
begin
  Finger := SyntheticFinger;
  AssertEquals(0, kvSimAddSensor(nil));
  Messages := TStringList.Create;
  try
    for I := 0 to High(Languages) do
    begin
      kvSimClearTimeline(0);
      kvSimAddFinger(0, @Finger[0], 300);
      kvSimAddNoFinger(0, KV_SIM_FOREVER);
      Messages.Clear;
      KvSetMessageCallback(CollectMessage);
      kvSetLanguage(Languages[I]);
      KvCapture(0, Image, 5000, True);
      if Languages[I] = 1 then
        Expected := #$C7#$EB#$C4#$C3#$BF#$AA#$CA#$D6#$D6#$B8'...'  // GBK
      else
        Expected := 'Please remove finger...';
      AssertEquals('messages', 2, Messages.Count);
      AssertTrue('the prompt in language ' + IntToStr(Languages[I]), Messages[0] = Expected);
      AssertEquals('', Messages[1]);
    end;
  finally
    FreeAndNil(Messages);
  end;
end;

procedure TCaptureTests.ASecondCaptureIsRefusedAndACancelStopsTheFirst;
var
  First: TCaptureThread;
  Image: TKvImage;
  Code, Waited: Integer;
begin
  kvSimUseSimulatedClock(0);
  AssertEquals(0, kvSimAddSensor(nil));
  First := TCaptureThread.Create(False);
  try
    Waited := 0;
    while (CaptureFlags[16] = 0) and (Waited < 5000) do
    begin
      Sleep(5);
      Inc(Waited, 5);
    end;
    AssertTrue('the capture did not start', CaptureFlags[16] <> 0);
    Code := 0;
    try
      KvCapture(0, Image, 0, False);
    except
      on E: EKvOptical do Code := E.Code;
    end;
    AssertEquals(KV_ERR_BUSY, Code);
    KvCancelCapture(0);
    First.WaitFor;
    AssertEquals(KV_ERR_CANCELLED, First.Code);
    AssertTrue(FlagsClear);
  finally
    First.Free;
  end;
end;

var
  Runner: TTestRunner;
begin
  if kvSimUseCaptureFlags(PAnsiChar(AnsiString(GetEnvironmentVariable('KVTEST_FLAGS')))) <> 0 then
  begin
    WriteLn('cannot map the capture flags ', GetEnvironmentVariable('KVTEST_FLAGS'));
    Halt(1);
  end;
  RegisterTest(TAlgorithmTests);
  RegisterTest(TGalleryTests);
  RegisterTest(TCaptureTests);
  Runner := TTestRunner.Create(nil);
  try
    Runner.Initialize;
    Runner.Run;
  finally
    Runner.Free;
  end;
end.
