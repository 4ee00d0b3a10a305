-- Public links to single notes. A share row belongs to the owner of its note; there is at most
-- one row per note. The note itself is read by anyone holding the token, through
-- get_shared_note, which returns only what the public view shows.
create table public.note_shares (
  token text primary key check (token ~ '^[0-9a-f]{24,128}$'),
  note_id uuid not null unique references public.notes (id) on delete cascade,
  user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);

alter table public.note_shares enable row level security;

create policy "own shares: read" on public.note_shares for select to authenticated
  using (user_id = (select auth.uid()) and (select public.caller_not_blocked()));
create policy "own shares: insert" on public.note_shares for insert to authenticated
  with check (
    user_id = (select auth.uid())
    and (select public.caller_not_blocked())
    and exists (select 1 from public.notes n
                where n.id = note_id and n.user_id = (select auth.uid()))
  );
create policy "own shares: delete" on public.note_shares for delete to authenticated
  using (user_id = (select auth.uid()) and (select public.caller_not_blocked()));

revoke all on table public.note_shares from public, anon, authenticated;
grant select, insert, delete on table public.note_shares to authenticated;

-- A shared note as the public view needs it; nothing when the token is unknown or the note is
-- deleted or in the trash.
create function public.get_shared_note(p_token text)
returns table (title text, content text, modified_at timestamptz)
language sql
stable
security definer
set search_path = ''
as $$
  select n.title, n.content, n.modified_at
  from public.note_shares s
  join public.notes n on n.id = s.note_id and n.user_id = s.user_id
  where s.token = p_token and not n.deleted and n.trashed_at is null
$$;

revoke all on function public.get_shared_note(text) from public;
grant execute on function public.get_shared_note(text) to anon, authenticated;
